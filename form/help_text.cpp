#include "help_text.h"

#include "text.h"

namespace {

constexpr char16_t kHelpText[] =
    u"    Программа предназначена для обновления прошивки прибора,  название которого индицируется в заголов- \r\n"
    u"ке окна программы. \r\n"
    u" \r\n"
    u"     Для обновления прошивки ПО прибора необходимо:\r\n"
    u"\r\n"
    u"\t1)  Подключить прибор к компьютеру через адаптер сети RS-485 (ЛУ5-Р или ЛУ8);\r\n"
    u"\t2)  Нажать кнопку «СТАРТ» в окне программы (Программа начинает посылать запросы прибору с периодом 100 мс. В "
    u"статус баре программы появляется надпись «W A I T »);\r\n"
    u"\t3)  Включить питание перепрограммируемого прибора (При включении питании, прибор в течение 300 мс ожидает "
    u"запроса на обновление ПО. Если запрос в течение 300 мс не поступит, прибор переходит к выполнению основной "
    u"программы);\r\n"
    u"\t4)  При получении программой ответа от прибора, программа начинает передавать в прибор данные. В статус баре "
    u"программы индицируется прогресс выполнения обновления программы и счетчик переданных блоков;\r\n"
    u"\t5)  После успешного завершения обновления ПО прибора в окне программы высвечивается надпись «Обновление "
    u"программы завершено успешно»;\r\n"
    u"\t6)  В случае появления ошибок во время обновления ПО, в окне программы индицируется тип ошибки.";

constexpr char kUsageOptions[] = R"(
Opens the window that writes the built-in firmware into a device: pick the
port, press Start, switch the device on.

  --port NAME        put this port first in the list: a device name or path,
                     usb:SERIAL, tcp://HOST:PORT or rfc2217://HOST:PORT;
                     repeat for more
  --demo             add a simulated device, listed first
  --station          device after device without a click, until Stop
  --scan             each unit's serial is scanned into a field first
  --unit-pattern REGEX
                     with --scan: what a serial looks like (ECMAScript)
  --once             with --scan: refuse a unit already updated with this image
  --approved-only    with --station: a new device only while the line's
                     database holds this image's release as approved
  --pilot            with --approved-only: releases in testing too
  --rule-max-age HOURS
                     how long the rule last read holds while the database
                     cannot be reached (default 8)
  --trusted-keys DIR the folder of the maker's public keys (default
                     /etc/brivane/keys; on Windows %ProgramData%\Brivane\keys)
  --log FILE         the records go to FILE instead of the user's log
  --db CONNECTION    also deliver each record to a database through ODBC
                     (better in the environment as BRIVANE_DB)
  --station-name NAME
                     the station named in the records
  --version          print the version and the built-in image, and end
  --help, -h         print this, and end
  FILE               opened as the document; nothing is read from it

Exit codes: 0 once the window is closed, 2 for bad usage, 1 when the window
cannot start. Without a window: brivane-flash --help.
)";

}  // namespace

std::u16string_view HelpText() { return kHelpText; }

std::u16string AboutRelease(const ImageRelease& release) {
    std::u16string line = u"\r\n\r\nОбраз: ";
    line += FromUtf8(ReleaseTextRu(release));
    return line;
}

std::string WindowUsage(const std::string& program) {
    const std::string indent(program.size() + 7, ' ');
    std::string usage = "usage: " + program;
    usage += " [--port NAME]... [--demo] [--station]\n";
    usage += indent + " [--scan [--unit-pattern REGEX] [--once]]\n";
    usage += indent + " [--approved-only [--pilot] [--rule-max-age HOURS]]\n";
    usage += indent + " [--trusted-keys DIR]\n";
    usage += indent + " [--log FILE] [--db CONNECTION] [--station-name NAME] [FILE]\n";
    usage += "       " + program + " --version\n";
    usage += "       " + program + " --help\n";
    return usage + kUsageOptions;
}
