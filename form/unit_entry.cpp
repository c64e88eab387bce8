#include "unit_entry.h"

#include <algorithm>

#include "text.h"

namespace {

std::u16string Shown(const std::string& unit) { return u"Номер «" + FromUtf8(Printable(unit)) + u"»"; }

std::u16string FaultText(UnitFault fault, const std::string& pattern) {
    switch (fault) {
        case UnitFault::Empty:
            return u"пустая строка";
        case UnitFault::ControlBytes:
            return u"в нём управляющие символы";
        case UnitFault::NotUtf8:
            return u"это не текст UTF-8";
        case UnitFault::TooLong:
            return u"длиннее 64 знаков";
        case UnitFault::NoMatch:
            return u"не подходит под шаблон " + FromUtf8(Printable(pattern));
        case UnitFault::NotPlain:
            break;
    }
    return u"нужно от 1 до 64 знаков ASCII без пробелов";
}

}  // namespace

std::optional<std::u16string> UnitEntry::Refusal(const std::string& unit,
                                                 const std::optional<std::string>& armed) const {
    std::u16string why;
    if (const auto fault = m_pattern.Fault(unit)) {
        why = FaultText(*fault, m_pattern.Text());
    } else if (const auto update = m_once ? m_once->Found(unit) : std::nullopt) {
        why = u"уже обновлён этой прошивкой " + FromUtf8(update->end) + u", станция " +
              FromUtf8(Printable(update->station)) + u", порт " + FromUtf8(Printable(update->port));
    } else if (armed == unit) {
        why = u"уже ждёт прибора";
    } else if (std::find(m_waiting.begin(), m_waiting.end(), unit) != m_waiting.end()) {
        why = u"уже в очереди";
    } else if (m_waiting.size() >= kMaxWaiting) {
        why = u"в очереди уже 100 номеров";
    } else {
        return std::nullopt;
    }
    return Shown(unit) + u" не принят: " + why;
}

std::optional<std::string> UnitEntry::Next() {
    if (m_waiting.empty()) return std::nullopt;
    std::string unit = std::move(m_waiting.front());
    m_waiting.pop_front();
    return unit;
}

std::u16string UnitWaitsLine(const std::string& unit) { return Shown(unit) + u" в очереди"; }
