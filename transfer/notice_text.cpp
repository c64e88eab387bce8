#include "notice_text.h"

#include <algorithm>
#include <charconv>

std::u16string FormatText(std::u16string_view format, int value) {
    std::u16string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c == u'%' && i + 1 < format.size() && (format[i + 1] == u'd' || format[i + 1] == u'x')) {
            char digits[16];
            const auto result = format[i + 1] == u'd'
                                    ? std::to_chars(digits, digits + sizeof digits, value)
                                    : std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(value), 16);
            out.append(digits, result.ptr);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string NoticeText(const ReplyNotice& notice) {
    using Kind = ReplyNotice::Kind;
    switch (notice.kind) {
        case Kind::Unsolicited:
            return u"Ответы без запросов";
        case Kind::RequestError:
            return FormatText(u"Ошибка запроса: 0x%x", notice.value);
        case Kind::CrcError:
            return FormatText(u"Ошибка CRC при передачи блока N:%d", notice.value);
        case Kind::AddressError:
            return FormatText(u"Ошибка адреса в переданном блоке N:%d", notice.value);
        case Kind::WriteError:
            return FormatText(u"Ошибка записи блока N:%d", notice.value);
        case Kind::SignatureError:
            return u"Ошибка сигнатуры";
        case Kind::UnknownReply:
            return FormatText(u"Не известный ответ = 0x%x", notice.value);
        case Kind::UnknownChunk: {
            // The single reply's text, with the first bytes of the chunk and how many it held.
            std::u16string text = FormatText(u"Не известный ответ = 0x%x", notice.first[0]);
            const std::size_t shown =
                std::min<std::size_t>(static_cast<std::size_t>(notice.value), notice.first.size());
            for (std::size_t i = 1; i < shown; ++i) text += FormatText(u" 0x%x", notice.first[i]);
            if (static_cast<std::size_t>(notice.value) > shown) text += u" …";
            return text + FormatText(u" (байт: %d)", notice.value);
        }
        case Kind::TimedOut:
            // Begins with a Latin O, unlike the other texts: the users' logs and habits know it so.
            return u"Oшибка тайм-аута";
    }
    return {};
}
