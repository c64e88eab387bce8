// The form's logic that both windows share, with a recording widget set: the
// start-up steps in order, the port list and switch, and an update on the
// in-memory simulated device. Runs on Linux and, cross-built, under Wine.

#include "update_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#include <fstream>

#include "device_simulator.h"
#endif
#include "../trust/p256_vectors.h"
#include "../trust/release_vectors.h"
#include "event_loop.h"
#include "firmware_resource.h"
#include "image_release.h"
#include "image_slot.h"
#include "memory_line.h"
#include "record_keeper.h"
#include "recorded_widgets.h"
#include "sha256.h"
#include "text.h"

namespace {

// A port name no system has.
const std::string kMissingPort = "brivane-no-such-port";

std::vector<UpdateRecord> RecordsIn(const std::string& log) {
    std::vector<UpdateRecord> records;
    // Closed before the log is removed: Windows removes no open file.
    std::ifstream file(log, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        const auto record = ParseRecord(line);
        EXPECT_TRUE(record) << record.Reason() << "\n" << line;
        if (record) records.push_back(*record);
    }
    return records;
}

// Named for this process, so that runs side by side share no log.
std::string TempLog(const char* name) {
    static const std::string run = std::to_string(std::random_device{}());
    std::string unique = run;
    unique += "-";
    unique += name;
    const std::string log = (std::filesystem::temp_directory_path() / unique).string();
    std::filesystem::remove(log);
    return log;
}

class UpdateFormTest : public ::testing::Test {
protected:
    void Discover(std::vector<std::string> names, bool listed = true) {
        form.SetPortDiscovery([names, listed](std::vector<std::string>& out) {
            if (listed) out = names;
            return listed;
        });
    }

    CComPort port;
    EventLoop loop;
    MemoryLine device;
    RecordedWidgets widgets;
    UpdateForm form{port, loop, widgets};
};

TEST_F(UpdateFormTest, StartUpRunsItsStepsInOrder) {
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO", kMissingPort});
    form.OnInitialUpdate();
    const std::vector<std::string> expected = {
        "resize",     "error list off", "start off",
        "start on",   "entries",        "select 0",
        "green",      "status bar",     "caption " + ToUtf8(MainWindowCaption(form.Image())),
        "banner off", "banner font"};
    EXPECT_EQ(widgets.steps, expected);
    EXPECT_EQ(widgets.entries, (std::vector<std::string>{"DEMO", kMissingPort}));
    EXPECT_TRUE(form.PortOpen());
    EXPECT_EQ(widgets.portReason, "Порт открыт");
}

TEST_F(UpdateFormTest, WhatDiscoveryFindsDecidesTheListAndTheFirstOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> found;
        bool listed;
        std::vector<std::string> entries;  // as the list shows them afterwards
        bool opened;
    };
    const Case cases[] = {
        {"nothing found", {}, true, {}, false},
        {"listing failed", {}, false, {"left as it was"}, false},
        {"first port missing", {kMissingPort, "DEMO"}, true, {kMissingPort, "DEMO"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedWidgets shown;
        shown.entries = {"left as it was"};
        UpdateForm fresh{port, loop, shown};
        fresh.SetOwnLine("DEMO", &device);
        fresh.SetPortDiscovery([&c](std::vector<std::string>& out) {
            if (c.listed) out = c.found;
            return c.listed;
        });
        fresh.OnInitialUpdate();
        EXPECT_EQ(shown.entries, c.entries);
        EXPECT_EQ(fresh.PortOpen(), c.opened);
        EXPECT_TRUE(shown.startEnabled) << "the image decides Start, not the ports";
    }
}

TEST_F(UpdateFormTest, EachPortEntryCarriesWhatIsKnownOfIt) {
    Discover({"tcp://127.0.0.1:1", kMissingPort});
    form.OnInitialUpdate();
    ASSERT_EQ(widgets.descriptions.size(), 2u);
    EXPECT_EQ(widgets.descriptions[0], "a port behind a serial device server");
    EXPECT_EQ(widgets.descriptions[1], "") << "nothing is known of a port that is not there";
    EXPECT_FALSE(form.PortOpen());
    EXPECT_EQ(widgets.portReason, "Нет связи с сервером порта");
}

// An image that the form cannot use: the failing step, or a header over the limit.
class BadImage final : public FirmwareResource {
public:
    bool missing = false;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(ImageSizeFor(4096), 0);
    BadImage() {
        bytes[1] = 0x10;  // 4096 blocks
        std::copy_n("BIG", 3, bytes.begin() + 2);
    }
    const void* ModuleHandle() const override { return this; }
    const void* Find(const void* module) const override { return missing ? nullptr : module; }
    const void* Load(const void*, const void* found) const override { return found; }
    std::span<const std::uint8_t> Lock(const void*) const override { return bytes; }
};

TEST_F(UpdateFormTest, AnImageThatCannotBeUsedIsShownOnceAndLeavesStartOff) {
    struct Case {
        bool missing;
        std::string message;
        std::u16string caption;
    };
    const std::vector<Case> cases = {
        {true, "Failed to FindResource", u"  Обновление ПО xxx"},
        {false, "Failed to stData.iLength", u"  Обновление ПО BIG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        BadImage image;
        image.missing = c.missing;
        widgets.steps.clear();
        form.SetFirmwareResource(image);
        Discover({});
        form.OnInitialUpdate();
        const auto at = [&](const std::string& step) {
            return std::find(widgets.steps.begin(), widgets.steps.end(), step) - widgets.steps.begin();
        };
        EXPECT_EQ(std::count(widgets.steps.begin(), widgets.steps.end(), "message " + c.message), 1);
        EXPECT_LT(at("start off"), at("message " + c.message));
        EXPECT_EQ(std::count(widgets.steps.begin(), widgets.steps.end(), "start on"), 0);
        EXPECT_EQ(at("caption " + ToUtf8(c.caption)), at("status bar") + 1);
        EXPECT_FALSE(widgets.startEnabled);
    }
}

// A signed slot's image, as a packed program carries it.
class SlotResource final : public FirmwareResource {
public:
    std::vector<std::uint8_t> bytes;
    const void* ModuleHandle() const override { return this; }
    const void* Find(const void* module) const override { return module; }
    const void* Load(const void*, const void* found) const override { return found; }
    std::span<const std::uint8_t> Lock(const void*) const override { return bytes; }
};

// With a trusted key, an image refused as the limits refuse one: Start off,
// the list says why; a good signature, or none trusted, starts as before.
TEST_F(UpdateFormTest, AnImageTheTrustedKeysRefuseLeavesStartOffAndSaysWhy) {
    const auto folder = std::filesystem::temp_directory_path() / "brivane-form-keys";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "trusted");
    std::filesystem::create_directories(folder / "none");
    std::filesystem::permissions(folder / "trusted", std::filesystem::perms(0755));
    std::ofstream(folder / "trusted" / "maker.pem", std::ios::binary) << kVectorKeyPem;
    std::filesystem::permissions(folder / "trusted" / "maker.pem", std::filesystem::perms(0644));
    const auto signature = *BytesOfHex(kSignatureV108);
    const std::vector<std::uint8_t> manifest(kManifestV108.begin(), kManifestV108.end());
    const auto good = VectorSlot(VectorImage(), SealBytes(manifest, signature));
    const struct {
        const char* name;
        std::vector<std::uint8_t> slot;
        const char* keys;
        bool starts;
        std::string said;  // in the list, or the verdict's words
    } cases[] = {
        {"checked", good, "trusted", true, "подписана 330ea64964cae105, выпуск V1.08, проверена"},
        {"unsigned", VectorSlot(VectorImage(), {}), "trusted", false, "прошивка отвергнута: без подписи"},
        {"not checked", good, "none", true,
         "подписана 330ea64964cae105, выпуск V1.08, доверенных ключей нет, не проверена"},
        {"unsigned, none trusted", VectorSlot(VectorImage(), {}), "none", true, "без подписи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlotResource image;
        image.bytes = c.slot;
        widgets.errorLines.clear();
        form.SetFirmwareResource(image);
        form.SetTrustedKeys((folder / c.keys).string());
        Discover({});
        form.OnInitialUpdate();
        EXPECT_EQ(widgets.startEnabled, c.starts);
        EXPECT_EQ(ReleaseTextRu(form.Release()), c.said);
        if (!c.starts) {
            EXPECT_EQ(widgets.errorLines, std::vector<std::u16string>{FromUtf8(c.said)});
        }
    }
    std::filesystem::remove_all(folder);
}

TEST_F(UpdateFormTest, SwitchingPortsClosesTheOldOneAndShowsWhyTheNewOneFailed) {
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO", kMissingPort});
    form.OnInitialUpdate();
    ASSERT_TRUE(form.PortOpen());

    widgets.steps.clear();
    widgets.selected = 1;
    form.OnPortSelChange();
    EXPECT_FALSE(form.PortOpen());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(widgets.steps, (std::vector<std::string>{"red", "focus"}));
    EXPECT_EQ(widgets.portReason, "Нет такого порта");

    widgets.selected = 0;
    form.OnPortSelChange();
    EXPECT_TRUE(form.PortOpen());
}

// An FTDI adapter whose latency timer holds each reply is said once in the
// list, in lines that fit it; an adapter at 1 ms, and switching back, say nothing.
TEST_F(UpdateFormTest, AnAdaptersLatencyTimerIsSaidOnceWithWhereToSetIt) {
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO", kMissingPort});
    form.SetPortDescription([](std::vector<PortIdentity>& ports) {
        PortIdentity slow, quick;
        slow.name = "DEMO";
        slow.latencyTimerMs = 16;
        quick.name = kMissingPort;
        quick.latencyTimerMs = 1;
        ports = {slow, quick};
        return true;
    });
    form.OnInitialUpdate();
    const std::vector<std::u16string> said{u"DEMO: задержка FTDI 16 мс (+40 %)", u"Диспетчер устройств: порт,",
                                           u"Дополнительно, задержка 1 мс"};
    EXPECT_EQ(widgets.errorLines, said);
    for (const auto& line : said) EXPECT_LE(line.size(), 34u) << "fits the list's width";
    widgets.selected = 1;
    form.OnPortSelChange();
    widgets.selected = 0;
    form.OnPortSelChange();
    EXPECT_EQ(widgets.errorLines, said);
}

// Start on a port that is not open would request into nothing for ever: it
// says why and starts nothing.
TEST_F(UpdateFormTest, StartOnAPortThatIsNotOpenSaysWhyAndStartsNothing) {
    Discover({});
    form.OnInitialUpdate();  // nothing to choose at all
    form.OnStartStop();
    EXPECT_FALSE(form.Controller().Running());
    EXPECT_EQ(widgets.errorLines, std::vector<std::u16string>{u"Порт не выбран"});

    Discover({kMissingPort});
    form.OnInitialUpdate();
    form.OnStartStop();
    EXPECT_FALSE(form.Controller().Running());
    EXPECT_EQ(widgets.errorLines.back(), FromUtf8("Порт " + kMissingPort + " не открыт: Нет такого порта"));
}

#ifndef _WIN32
// Each reason the indicator gives, in the window's language, with no error number.
TEST_F(UpdateFormTest, EachOpenFailureIsNamedInRussian) {
    DeviceSimulator held;
    ASSERT_TRUE(held.Start());
    CComPort holder;
    ASSERT_EQ(holder.Open(held.PortPath()).code, CComPort::kOpened);
    const std::string notALine = (std::filesystem::temp_directory_path() / "brivane-form-not-a-line").string();
    std::ofstream{notALine};
    struct Case {
        std::string port;
        std::string reason;
    };
    const Case cases[] = {
        {kMissingPort, "Нет такого порта"},
        {held.PortPath(), "Порт занят другой программой"},
        {"tcp://127.0.0.1:1", "Нет связи с сервером порта"},
        {notALine, "Порт не принимает настройки линии 19200 8N1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        Discover({c.port});
        form.OnInitialUpdate();
        EXPECT_FALSE(form.PortOpen());
        EXPECT_EQ(widgets.portReason, c.reason);
    }
    std::filesystem::remove(notALine);
}
#endif

TEST_F(UpdateFormTest, AWholeUpdateRunsOnTheChosenLine) {
    form.SetOwnLine("DEMO", &device);
    Discover({kMissingPort, "DEMO"});
    form.OnInitialUpdate();
    widgets.selected = 1;
    form.OnPortSelChange();

    form.OnStartStop();
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.bannerShown; }, std::chrono::seconds(20)));
    const FirmwareImage& image = form.Image();
    const auto blocks = device.ReceivedBlocks();
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(image.iLength));
    for (int i = 0; i < image.iLength; ++i) {
        ASSERT_EQ(blocks[static_cast<std::size_t>(i)], image.blocks[static_cast<std::size_t>(i)]) << "block " << i;
    }
}

// Station mode: one Start, then device after device as each is switched on.
TEST_F(UpdateFormTest, AStationUpdatesTwoDevicesInTurnWithoutAClick) {
    DeviceOptions station;
    station.offAfterUpdate = true;
    MemoryLine& devices = device;  // outlives the form
    devices.Reconfigure(station);
    form.SetStation(true);
    form.SetOwnLine("DEMO", &devices);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    form.OnStartStop();
    const FirmwareImage& image = form.Image();
    const auto whole = [&] { return devices.ReceivedBlocks().size() == static_cast<std::size_t>(image.iLength); };
    const auto intact = [&] {
        const auto blocks = devices.ReceivedBlocks();
        return std::equal(blocks.begin(), blocks.end(), image.blocks.begin());
    };
    ASSERT_TRUE(loop.RunUntil(whole, std::chrono::seconds(20)));
    EXPECT_TRUE(intact());
    // The first device is done with once its banner has run; the next one is switched on.
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(1, 0); }, std::chrono::seconds(20)));
    devices.Reconfigure(station);
    ASSERT_TRUE(loop.RunUntil(whole, std::chrono::seconds(20)));
    EXPECT_TRUE(intact());
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(2, 0); }, std::chrono::seconds(20)));
    // Between the two, the station is still going: the button offers Stop.
    EXPECT_EQ(widgets.startText, kStopText);
    // Waiting for a third.
    ASSERT_TRUE(loop.RunUntil([&] { return form.Controller().Running(); }, std::chrono::seconds(5)));
    EXPECT_EQ(std::count(widgets.errorLines.begin(), widgets.errorLines.end(), kOutcomeSuccess), 2);
    form.OnStartStop();
    EXPECT_FALSE(form.Controller().Running());
}

// Stop between two devices (while the port is gone, say) ends the station there.
TEST_F(UpdateFormTest, StopBetweenTwoDevicesEndsTheStation) {
    DeviceOptions station;
    station.offAfterUpdate = true;
    device.Reconfigure(station);
    form.SetStation(true);
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    form.OnStartStop();
    ASSERT_TRUE(loop.RunUntil([&] { return form.StationBetweenDevices(); }, std::chrono::seconds(30)));
    EXPECT_EQ(widgets.startText, kStopText);
    form.OnStartStop();
    EXPECT_FALSE(form.StationBetweenDevices());
    EXPECT_FALSE(form.Controller().Running());
    EXPECT_EQ(widgets.startText, kStartText);
}

// The window records each device as brivane-flash does, with the same writer:
// a success and a failure; a Stop before any device answered is no update.
TEST_F(UpdateFormTest, EachDeviceIsRecordedWithTheSameWriterAsTheHeadlessUpdater) {
    const std::string log = TempLog("brivane-form-records.jsonl");
    auto keeper = RecordKeeper::Open({log, "", "bench-7", "brivane test", false});
    ASSERT_TRUE(keeper) << keeper.Reason();
    DeviceOptions station;
    station.offAfterUpdate = true;
    device.Reconfigure(station);
    form.SetStation(true);
    form.SetRecordKeeper(keeper->get());
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    // The port's identity knows its adapter's serial, which each record carries.
    form.SetPortDescription([](std::vector<PortIdentity>& ports) {
        PortIdentity adapter;
        adapter.name = "DEMO";
        adapter.vendorId = "0403";
        adapter.productId = "6001";
        adapter.serial = "A50285BI";
        ports = {adapter};
        return true;
    });
    form.OnInitialUpdate();
    form.OnStartStop();
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(1, 0); }, std::chrono::seconds(20)));
    DeviceOptions failing = station;
    failing.replies[5] = {0x81, 0x81, 0x81, 0x81};
    device.Reconfigure(failing);
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(1, 1); }, std::chrono::seconds(20)));
    ASSERT_TRUE(loop.RunUntil([&] { return form.Controller().Running(); }, std::chrono::seconds(5)));
    form.OnStartStop();  // waiting for a third that never comes
    (*keeper)->Close();

    const std::vector<UpdateRecord> records = RecordsIn(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, UpdateOutcome::Success);
    EXPECT_EQ(records[0].exitCode, 0);
    EXPECT_EQ(records[0].blocksAccepted, form.Image().iLength);
    EXPECT_TRUE(records[0].errors.empty());
    EXPECT_EQ(records[1].outcome, UpdateOutcome::DeviceErrors);
    EXPECT_EQ(records[1].exitCode, 4);
    EXPECT_EQ(records[1].blocksAccepted, 5);
    EXPECT_EQ(records[1].errors.size(), 4u);
    for (const auto& r : records) {
        EXPECT_EQ(r.port, "DEMO");
        EXPECT_EQ(r.adapterSerial, "A50285BI");
        EXPECT_EQ(r.station, "bench-7");
        EXPECT_EQ(r.program, "brivane test");
        EXPECT_EQ(r.imageTitle, ToUtf8(DeviceTitle(form.Image())));
        EXPECT_EQ(r.blocks, form.Image().iLength);
        EXPECT_EQ(r.sha256.size(), 64u);
        EXPECT_GE(r.durationSeconds, 0);  // an instant line may take less than the millisecond kept
        // Within the record's own times, which the log keeps to the millisecond.
        EXPECT_LE(r.durationSeconds, std::chrono::duration<double>(r.end - r.start).count() + 0.002);
    }
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_FALSE(records[0].unit) << "no serial is asked for without --scan";
    std::filesystem::remove(log);
}

// No log to write to: each update's end says so in the list, and the update is whole all the same.
TEST_F(UpdateFormTest, ARecordThatCannotBeWrittenIsOneLineInTheList) {
    form.SetRecordProblem("Permission denied");
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    form.OnStartStop();
    const std::u16string line = std::u16string(kRecordNotKept) + u"Permission denied";
    // Told once the update has ended, after its banner.
    ASSERT_TRUE(loop.RunUntil([&] { return !form.Controller().Running(); }, std::chrono::seconds(30)));
    EXPECT_EQ(widgets.message, kOutcomeSuccess);
    EXPECT_EQ(device.ReceivedBlocks().size(), static_cast<std::size_t>(form.Image().iLength));
    EXPECT_EQ(std::count(widgets.errorLines.begin(), widgets.errorLines.end(), line), 1);
}

// --scan in a station: the port sends nothing until a serial is entered;
// one entered while a device is in hand waits for the next; each record
// names its unit, each device's heading too, and the keyboard is back in the
// field after each device.
TEST_F(UpdateFormTest, AScanningStationArmsEachDeviceWithTheSerialEntered) {
    const std::string log = TempLog("brivane-form-units.jsonl");
    auto keeper = RecordKeeper::Open({log, "", "bench-7", "brivane test", false});
    ASSERT_TRUE(keeper) << keeper.Reason();
    DeviceOptions station;
    station.offAfterUpdate = true;
    device.Reconfigure(station);
    form.SetStation(true);
    form.SetScan(*UnitPattern::Make(""));
    form.SetRecordKeeper(keeper->get());
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    form.FocusStart();
    EXPECT_EQ(widgets.steps.back(), "focus unit");

    form.OnStartStop();
    EXPECT_EQ(widgets.startText, kStopText) << "Stop ends the wait for a serial";
    EXPECT_FALSE(form.Controller().Running()) << "no request before a serial arms the port";
    EXPECT_EQ(device.RequestsHeard(), 0);
    form.OnUnitEntered("U-0001");
    ASSERT_TRUE(form.Controller().Running());
    form.OnUnitEntered("U-0002");
    EXPECT_EQ(widgets.errorLines.back(), u"Номер «U-0002» в очереди");
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(1, 0); }, std::chrono::seconds(20)));
    const auto focusedAfterFirst = std::count(widgets.steps.begin(), widgets.steps.end(), "focus unit");
    EXPECT_GE(focusedAfterFirst, 2);
    // The serial that waited arms the port once the first device is done; the next device is switched on.
    ASSERT_TRUE(loop.RunUntil([&] { return form.Controller().Running(); }, std::chrono::seconds(20)));
    device.Reconfigure(station);
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == StationCounts(2, 0); }, std::chrono::seconds(20)));
    EXPECT_GT(std::count(widgets.steps.begin(), widgets.steps.end(), "focus unit"), focusedAfterFirst);
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.startText == kStopText && !form.Controller().Running(); },
                              std::chrono::seconds(5)));
    form.OnStartStop();  // waiting for a third serial
    EXPECT_EQ(widgets.startText, kStartText);
    (*keeper)->Close();

    const std::vector<UpdateRecord> records = RecordsIn(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].unit, "U-0001");
    EXPECT_EQ(records[1].unit, "U-0002");
    for (const char16_t* unit : {u", № U-0001 ——", u", № U-0002 ——"}) {
        EXPECT_EQ(std::count_if(widgets.errorLines.begin(), widgets.errorLines.end(),
                                [&](const std::u16string& line) { return line.ends_with(unit); }),
                  1);
    }
    std::filesystem::remove(log);
}

// What the field refuses arms nothing and is said in the list; an idle form's
// serial starts its unit's update; --once refuses a unit this image updated.
TEST_F(UpdateFormTest, ASerialTheFieldRefusesArmsNothingAndSaysWhy) {
    const std::string log = TempLog("brivane-form-once.jsonl");
    auto keeper = RecordKeeper::Open({log, "", "bench-7", "brivane test", false});
    ASSERT_TRUE(keeper) << keeper.Reason();
    DeviceOptions once;
    once.offAfterUpdate = true;
    device.Reconfigure(once);
    form.SetScan(*UnitPattern::Make("U-[0-9]{4}"));
    form.SetRecordKeeper(keeper->get());
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    ASSERT_TRUE(form.ReadUnitsUpdated());
    form.OnUnitEntered("U-0007");
    ASSERT_TRUE(loop.RunUntil([&] { return widgets.message == kOutcomeSuccess; }, std::chrono::seconds(20)));
    ASSERT_TRUE(loop.RunUntil([&] { return !form.Controller().Running(); }, std::chrono::seconds(20)));

    form.OnUnitEntered("U-0008");  // the device is off now: its serial waits with the port
    ASSERT_TRUE(form.Controller().Running());
    form.OnUnitEntered("U-0009");
    const auto updated = u"Номер «U-0007» не принят: уже обновлён этой прошивкой " +
                         FromUtf8(IsoUtc(RecordsIn(log).at(0).end)) + u", станция bench-7, порт DEMO";
    struct Case {
        std::string text;
        std::u16string line;
    };
    const Case cases[] = {
        {"U 0001", u"Номер «U 0001» не принят: не подходит под шаблон U-[0-9]{4}"},
        {"U-\t001", u"Номер «U-\\x09001» не принят: в нём управляющие символы"},
        {std::string(65, 'U'), u"Номер «" + std::u16string(65, u'U') + u"» не принят: длиннее 64 знаков"},
        {"U-0007", updated},
        {"U-0008", u"Номер «U-0008» не принят: уже ждёт прибора"},
        {"U-0009", u"Номер «U-0009» не принят: уже в очереди"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        form.OnUnitEntered(c.text);
        EXPECT_EQ(widgets.errorLines.back(), c.line);
    }
    // Stopped before the device came: the serial armed is let go, the one waiting is kept.
    form.OnStartStop();
    EXPECT_FALSE(form.Controller().Running());
    form.OnUnitEntered("U-0008");
    EXPECT_NE(widgets.errorLines.back(), u"Номер «U-0008» не принят: уже ждёт прибора");
    form.OnStartStop();
    (*keeper)->Close();
    const std::vector<UpdateRecord> records = RecordsIn(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].unit, "U-0007");
    std::filesystem::remove(log);
}

// --once with a database that cannot say: the window never waits for it;
// each serial is judged by the log alone, and the list says so.
TEST_F(UpdateFormTest, ASerialTheDatabaseCannotJudgeIsJudgedByTheLogAndSaysSo) {
    const std::string log = TempLog("brivane-form-once-unsure.jsonl");
    {
        UpdateRecord done;
        done.id = NewRecordId();
        done.start = std::chrono::system_clock::now();
        done.end = done.start;
        done.station = "bench-7";
        done.port = "COM3";
        done.outcome = UpdateOutcome::Success;
        done.blocksAccepted = 645;
        done.sha256 = Sha256Hex(SlotImage(FindFirmwareResource(EmbeddedFirmware()).bytes));
        done.unit = "U-0007";
        std::ofstream(log) << RecordJson(done);
    }
    auto keeper = RecordKeeper::Open({log, "DSN=brivane-no-such-line", "bench-7", "brivane test", false});
    ASSERT_TRUE(keeper) << keeper.Reason();
    form.SetScan(*UnitPattern::Make("U-[0-9]{4}"));
    form.SetRecordKeeper(keeper->get());
    form.SetOwnLine("DEMO", &device);
    Discover({"DEMO"});
    form.OnInitialUpdate();
    ASSERT_TRUE(form.ReadUnitsUpdated()) << "the window starts without waiting for the database";
    form.OnUnitEntered("U-0007");
    form.OnUnitEntered("U 0001");  // no serial: refused at once, asked nothing
    EXPECT_EQ(widgets.errorLines.back(), u"Номер «U 0001» не принят: не подходит под шаблон U-[0-9]{4}");
    form.OnUnitEntered("U-0008");
    const auto said = [&](const std::u16string& line) {
        return std::find(widgets.errorLines.begin(), widgets.errorLines.end(), line) != widgets.errorLines.end();
    };
    ASSERT_TRUE(loop.RunUntil([&] { return said(u"Номер «U-0008» принят по журналу: база не ответила"); },
                              std::chrono::seconds(20)));
    EXPECT_TRUE(said(u"Номер «U-0007» не принят: уже обновлён этой прошивкой " +
                     FromUtf8(IsoUtc(RecordsIn(log)[0].end)) +
                     u", станция bench-7, порт COM3 (по журналу: база не ответила)"));
    form.OnStartStop();
    (*keeper)->Close();
    std::filesystem::remove(log);
}

}  // namespace
