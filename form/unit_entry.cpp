#include "unit_entry.h"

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

std::u16string RefusalText(const UnitRefusal& refusal, const UnitPattern& pattern) {
    switch (refusal.kind) {
        case UnitRefusal::Kind::NoSerial:
            return FaultText(refusal.fault, pattern.Text());
        case UnitRefusal::Kind::Updated:
            return u"уже обновлён этой прошивкой " + FromUtf8(refusal.update.end) + u", станция " +
                   FromUtf8(Printable(refusal.update.station)) + u", порт " + FromUtf8(Printable(refusal.update.port));
        case UnitRefusal::Kind::Armed:
            return u"уже ждёт прибора";
        case UnitRefusal::Kind::Waiting:
            return u"уже в очереди";
        case UnitRefusal::Kind::Full:
        case UnitRefusal::Kind::PortOver:
            break;
    }
    return u"в очереди уже 100 номеров";
}

}  // namespace

void UnitEntry::SetOnce(std::unique_ptr<UnitsUpdated> once) {
    m_once = std::move(once);
    m_desk.SetOnce(m_once.get());
}

bool UnitEntry::Asks(const std::string& unit) {
    // What is no serial is refused as it is; past a full queue of questions
    // a serial is judged at once by what is known.
    if (!m_ask || !m_once || m_desk.Pattern().Fault(unit) || m_asking.size() >= UnitDesk::kMaxWaiting) return false;
    m_asking.push_back(unit);
    if (m_asking.size() == 1) m_ask(unit);
    return true;
}

std::optional<std::string> UnitEntry::Answered(const UnitAnswer& answer) {
    if (m_asking.empty() || m_asking.front() != answer.unit) return std::nullopt;
    std::string unit = std::move(m_asking.front());
    m_asking.pop_front();
    m_once->Told(answer);
    if (!m_asking.empty()) m_ask(m_asking.front());
    return unit;
}

std::optional<std::u16string> UnitEntry::Take(const std::string& unit, const std::optional<std::string>& armed,
                                              bool byLog) {
    if (m_once) m_once->Follow();
    const auto armedOn = armed == unit ? std::optional<std::string>(kPort) : std::nullopt;
    const UnitScan scan = m_desk.Take(unit, armedOn);
    if (!scan.refusal) return std::nullopt;
    return Shown(unit) + u" не принят: " + RefusalText(*scan.refusal, m_desk.Pattern()) +
           (byLog ? u" (по журналу: база не ответила)" : u"");
}

std::u16string UnitWaitsLine(const std::string& unit) { return Shown(unit) + u" в очереди"; }

std::u16string UnitByLogLine(const std::string& unit) { return Shown(unit) + u" принят по журналу: база не ответила"; }
