// The records' delivery to a real PostgreSQL server (a private one, started
// here as the tests start theirs): records delivered a second, and a paced
// update's time against the line's floor with the database up, down and
// refusing. Prints figures; never fails a build.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_program.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "update_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kServer = fs::temp_directory_path() / "brivane-record-bench-db";

bool Server(const std::string& action) {
    return std::system((std::string(BRIVANE_DATABASE_SCRIPT) + " " + action + " " + kServer.string()).c_str()) == 0;
}

std::string Connection() {
    std::ifstream file(kServer / "connection");
    std::string line;
    std::getline(file, line);
    return line;
}

UpdateRecord Sample(int n) {
    UpdateRecord r;
    r.start = std::chrono::system_clock::now();
    r.end = r.start + 26s;
    r.port = "ttyUSB" + std::to_string(n % 8);
    r.imageTitle = "RV270-4K_V1.07";
    r.blocks = 645;
    r.sha256 = std::string(64, 'b');
    r.outcome = UpdateOutcome::Success;
    r.blocksAccepted = 645;
    r.id = NewRecordId();
    r.station = "bench";
    r.program = "brivane-record-bench";
    r.durationSeconds = 25.9;
    return r;
}

// Records a second from a spool of `count` to the server, from a cold start.
double DeliveryRate(int count) {
    const fs::path log = fs::temp_directory_path() / "brivane-record-bench.jsonl";
    fs::remove(log);
    fs::remove(RecordSender::ProgressPath(log.string()));
    {
        std::ofstream file(log, std::ios::binary);
        for (int i = 0; i < count; ++i) file << RecordJson(Sample(i));
    }
    const auto start = Clock::now();
    RecordSender sender(log.string(), std::make_unique<OdbcStore>(Connection()));
    while (sender.State().waiting > 0 || !sender.State().reached) {
        if (Clock::now() - start > 300s) return 0;
        std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.Stop(2s);
    fs::remove(log);
    fs::remove(RecordSender::ProgressPath(log.string()));
    return count / seconds;
}

// One paced update by brivane-flash with BRIVANE_DB set: its own time, from the
// device's first answer to the end, as the record gives it.
double PacedUpdateSeconds(const std::string& database) {
    DeviceOptions options;
    options.paced = true;
    DeviceSimulator device(options);
    if (!device.Start()) return 0;
    const fs::path log = fs::temp_directory_path() / "brivane-record-bench-flash.jsonl";
    fs::remove(log);
    std::vector<std::string> environment;
    if (!database.empty()) environment.push_back("BRIVANE_DB=" + database);
    ChildProgram flash({BRIVANE_FLASH_PATH, "--quiet", "--port", device.PortPath(), "--log", log.string()}, -1,
                       environment);
    if (flash.Wait(std::chrono::seconds(120)) != 0) return 0;
    std::ifstream file(log);
    std::string line;
    std::getline(file, line);
    const auto record = ParseRecord(line);
    fs::remove(log);
    fs::remove(RecordSender::ProgressPath(log.string()));
    return record ? record->durationSeconds : 0;
}

}  // namespace

int main() {
    // Unbuffered, or every child forked later would print what is still buffered here.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!Server("start")) {
        std::printf("the database server did not start (scripts/setup installs it): no figures\n");
        return 0;
    }
    for (const int count : {200, 2000}) {
        std::printf("delivery from a spool of %d records to PostgreSQL on loopback: %.0f records/s\n", count,
                    DeliveryRate(count));
    }
    auto image = std::make_unique<FirmwareImage>();
    if (!LoadFirmwareImage(*image, EmbeddedFirmware()).Ok()) return 1;
    // Every frame and reply byte at 10 bits, 19200 baud, plus the 1 ms pauses.
    const double floor = image->iLength * 69 * 10 / 19200.0 + image->iLength * 0.001;
    const std::string good = Connection();
    const std::string refusing = good.substr(0, good.find("Pwd=")) + "Pwd=wrong";
    const struct {
        const char* name;
        std::string database;
        bool down;
    } runs[] = {{"no database", "", false},
                {"database up", good, false},
                {"database down", good, true},
                {"database refusing (wrong password)", refusing, false}};
    for (const auto& run : runs) {
        if (run.down) Server("pause");
        const double seconds = PacedUpdateSeconds(run.database);
        if (run.down) Server("resume");
        std::printf("paced update, %s: %.2f s, line floor %.2f s, ratio %.3f\n", run.name, seconds, floor,
                    seconds / floor);
    }
    Server("stop");
    return 0;
}
