// The Windows window, in-process under Wine on a virtual display: the frame
// and form as their templates lay them out, the help window, and updates
// started by the Start button's own notification against the simulated
// device on its in-memory line. Expected pixels are for Tahoma 8, the face
// Windows and the test prefix give "MS Shell Dlg" (base units 6 x 13).

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "about_dlg.h"
#include "brivane_app.h"
#include "brivane_view.h"
#include "dpi.h"
#include "firmware_image.h"
#include "help_text.h"
#include "main_frame.h"
#include "memory_line.h"
#include "notice_text.h"
#include "protocol.h"
#include "resource.h"
#include "text.h"
#include "unit_entry.h"
#include "update_presenter.h"

namespace {

using namespace std::chrono_literals;

// Dispatches the thread's messages until done() holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 50)),
                                    QS_ALLINPUT);
    }
}

std::wstring Text(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A control's rectangle in its parent's client coordinates.
RECT ChildRect(HWND control) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

class WindowTest : public ::testing::Test {
protected:
    // Starts the program on these ports, the in-memory device first as "DEMO".
    void Start(std::vector<std::string> ports = {}, DeviceOptions options = {},
               std::vector<std::string> arguments = {"brivane.exe"}) {
        device = std::make_unique<MemoryLine>(std::move(options));
        app.SetDemoLine(device.get());
        app.SetPortDiscovery([ports](std::vector<std::string>& names) {
            names = ports;
            return true;
        });
        ASSERT_TRUE(app.InitInstance(arguments));
        view = app.View();
        frame = app.MainFrame();
        form = view->m_hWnd;
        // Shown and painted: nothing of the thread's windows waits for WM_PAINT.
        ASSERT_TRUE(PumpUntil(
            [this] { return ::IsWindowVisible(frame->m_hWnd) && !(HIWORD(::GetQueueStatus(QS_PAINT)) & QS_PAINT); },
            10s));
    }
    HWND Item(int id) const { return ::GetDlgItem(form, id); }
    // Another test program on the shared display may hold the activation: the
    // window gets it back as a click or Alt+Tab would give it.
    void TakeActivation() const {
        if (::GetActiveWindow() != frame->m_hWnd) ::SendMessageW(frame->m_hWnd, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    bool Visible(int id) const { return ::IsWindowVisible(Item(id)) != 0; }

    void RunWholeUpdate() {
        ::SendMessageW(form, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), reinterpret_cast<LPARAM>(Item(IDC_START)));
    }

    std::unique_ptr<MemoryLine> device;  // outlives the program that holds its line
    CBrivaneApp app;
    CBrivaneView* view = nullptr;
    CMainFrame* frame = nullptr;
    HWND form = nullptr;
};

TEST_F(WindowTest, FrameAndFormStandAsTheirTemplatesSay) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Text(frame->m_hWnd), Widen(MainWindowCaption(view->Form().Image())));
    RECT window{};
    ::GetWindowRect(frame->m_hWnd, &window);
    EXPECT_EQ(window.left, 400);
    EXPECT_EQ(window.top, 100);
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(frame->m_hWnd, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<DWORD>(WS_CAPTION | WS_SYSMENU));

    // The client area is the form over the status bar: 175 x 88 dialog units.
    RECT client{};
    ::GetClientRect(frame->m_hWnd, &client);
    EXPECT_EQ(client.right, 263);
    EXPECT_EQ(client.bottom, 143 + frame->m_wndStatusBar.Height());

    struct Control {
        int id;
        RECT pixels;  // left, top, right, bottom
        DWORD style;
    };
    const Control controls[] = {
        {IDC_START, {18, 10, 83, 31}, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_PORT_LIST, {174, 10, 246, 0}, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST},
        {IDC_PORT_STATE, {144, 11, 162, 29}, WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_OWNERDRAW},
        {IDC_ERROR_LIST,
         {18, 46, 246, 137},
         WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
        {IDC_DONE_BANNER, {90, 11, 134, 31}, WS_CHILD | WS_GROUP | SS_LEFT},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE("control " + std::to_string(c.id));
        const RECT r = ChildRect(Item(c.id));
        EXPECT_EQ(r.left, c.pixels.left) << Describe(r);
        EXPECT_EQ(r.top, c.pixels.top) << Describe(r);
        EXPECT_EQ(r.right, c.pixels.right) << Describe(r);
        // A drop-down list is as high as its edit part, not its template's 30 units.
        if (c.pixels.bottom) {
            EXPECT_EQ(r.bottom, c.pixels.bottom) << Describe(r);
        }
        // WS_VSCROLL comes and goes with the scroll bar a list needs; the
        // dialog manager draws a list's WS_BORDER as a sunken client edge.
        auto style = static_cast<DWORD>(::GetWindowLongPtrW(Item(c.id), GWL_STYLE)) | (c.style & WS_VSCROLL);
        if (::GetWindowLongPtrW(Item(c.id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) style |= WS_BORDER;
        EXPECT_EQ(style & c.style, c.style) << std::hex << style;
    }

    // After start-up: lists and banner hidden, panes 1 and 2 blank, "Ready" in pane 0.
    EXPECT_FALSE(Visible(IDC_ERROR_LIST));
    EXPECT_FALSE(Visible(IDC_DONE_BANNER));
    EXPECT_FALSE(::IsWindowVisible(view->Progress()));
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Ready");
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(1), L" ");
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(2), L" ");
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_START)));
    EXPECT_TRUE(view->IndicatorOpen());
    TakeActivation();
    EXPECT_EQ(::GetFocus(), Item(IDC_START)) << "Space or Enter starts at once";
}

TEST_F(WindowTest, HighlightingTheHelpItemShowsItsPromptInPaneZero) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ::SendMessageW(frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(ID_APP_ABOUT, MF_HILITE),
                   reinterpret_cast<LPARAM>(::GetMenu(frame->m_hWnd)));
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Подсказка");
    ::SendMessageW(frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Ready");
}

// A shown dialog of this thread whose caption holds this text, found among
// the thread's windows, not as the active one: another test program on the
// shared display may hold the activation for as long as it runs.
HWND ThreadDialog(const std::wstring& caption) {
    struct Search {
        const std::wstring& caption;
        HWND found = nullptr;
    } search{caption};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            wchar_t kind[16] = {};
            ::GetClassNameW(window, kind, 16);
            if (std::wstring(kind) != L"#32770" || !::IsWindowVisible(window) ||
                Text(window).find(s.caption) == std::wstring::npos)
                return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What the help window showed while it was open, read by a timer inside its modal loop.
struct HelpSeen {
    std::wstring caption;
    std::wstring text;
    POINT client{};  // its client area's top-left corner on the screen
    bool mainDisabled = false;
    bool endReachable = false;  // the text's last character in sight once scrolled down
    bool tabStop = false;
};
HelpSeen g_help;
WPARAM g_closeKey = 0;

void CALLBACK InspectHelp(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND help = ThreadDialog(L"приложением");
    if (!help) return;  // not open yet
    ::KillTimer(nullptr, timer);
    g_help.caption = Text(help);
    const HWND text = ::GetDlgItem(help, IDC_HELP_TEXT);
    g_help.text = Text(text);
    g_help.tabStop = (::GetWindowLongPtrW(text, GWL_STYLE) & WS_TABSTOP) != 0;
    ::SendMessageW(text, WM_VSCROLL, SB_BOTTOM, 0);
    g_help.endReachable = CAboutDlg::CharacterShown(text, ::GetWindowTextLengthW(text) - 1);
    ::ClientToScreen(help, &g_help.client);
    g_help.mainDisabled = !::IsWindowEnabled(::GetWindow(help, GW_OWNER));
    if (g_closeKey) {
        ::PostMessageW(help, WM_KEYDOWN, g_closeKey, 0);
    } else {
        ::PostMessageW(help, WM_CLOSE, 0, 0);  // the close button
    }
}

// How wide a text is in the font a control draws with.
int TextWidth(HWND control, const std::wstring& text) {
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return extent.cx;
}

// Run at 96 DPI with the rest, and again by scripts/test-windows at 120 and 144 DPI:
// the block counter's widest text for the delivered image fits its pane, and
// the help text can be read to its end (the help test above, also run there).
TEST_F(WindowTest, TheBlockCounterFitsItsPaneAtAnyDpi) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::wstring widest = L"  /    " + std::to_wstring(view->Form().Image().iLength);
    frame->m_wndStatusBar.SetPaneText(1, widest);
    const HWND bar = frame->m_wndStatusBar.Handle();
    RECT pane{};
    ::SendMessageW(bar, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&pane));
    const int borders = ::GetSystemMetrics(SM_CXEDGE) * 2;
    EXPECT_LE(TextWidth(bar, widest) + borders, pane.right - pane.left) << "at " << SystemDpi() << " DPI";
}

// The texts the program adds read whole where they are shown (a tooltip is
// no way to read them): pane 0's within the pane and the window, the list's
// within its client area beside a scroll bar. Run at each DPI as above.
TEST_F(WindowTest, TheProgramsOwnTextsFitWhereTheyAreShownAtAnyDpi) {
    ASSERT_NO_FATAL_FAILURE(Start());
    FormWidgets& widgets = *view;
    const HWND bar = frame->m_wndStatusBar.Handle();
    RECT pane{}, window{};
    ::SendMessageW(bar, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&pane));
    ::GetClientRect(bar, &window);
    const int paneWidth = std::min(pane.right, window.right) - pane.left - ::GetSystemMetrics(SM_CXEDGE) * 2;
    for (const std::u16string& text : {std::u16string(kOutcomeSuccess), std::u16string(kOutcomeFailure),
                                       StationCounts(9999, 9999), std::u16string(kPromptScan)}) {
        widgets.SetMessage(text);
        const std::wstring shown = frame->m_wndStatusBar.GetPaneText(0);
        EXPECT_LE(TextWidth(bar, shown), paneWidth) << Narrow(shown) << " in pane 0 at " << SystemDpi() << " DPI";
    }

    const HWND list = Item(IDC_ERROR_LIST);
    widgets.ShowErrorList(true);
    for (int i = 0; i < 30; ++i) widgets.AddErrorLine(u"Ошибка записи блока N:1");
    for (const std::u16string& text : {FailureLine(kMaxBlocks - 1, kMaxBlocks), std::u16string(kOutcomeSuccess),
                                       std::u16string(kLineNoise), UnitWaitsLine("U-2026-0001")}) {
        widgets.AddErrorLine(text);
        ASSERT_TRUE(::GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);
        const auto last = ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 1;
        std::wstring shown(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, last, 0)), L'\0');
        ::SendMessageW(list, LB_GETTEXT, last, reinterpret_cast<LPARAM>(shown.data()));
        RECT client{};
        ::GetClientRect(list, &client);
        // The list box draws its items a pixel in from each side.
        EXPECT_LE(TextWidth(list, shown) + 2, client.right)
            << Narrow(shown) << " in the list at " << SystemDpi() << " DPI";
    }
}

// --scan: the serial's row under the list, fitted at each DPI, the keyboard in
// its field; Enter there, as the dialog manager hands it on, arms the port
// (and is not taken for Start); the keyboard is back in the field after the device.
TEST_F(WindowTest, TheSerialsFieldFitsAndEnterArmsThePortAtAnyDpi) {
    DeviceOptions station;
    station.offAfterUpdate = true;
    ASSERT_NO_FATAL_FAILURE(Start({}, station, {"brivane.exe", "--station", "--scan"}));
    const HWND field = Item(IDC_UNIT);
    const HWND label = Item(IDC_UNIT_LABEL);
    ASSERT_TRUE(::IsWindowVisible(field));
    ASSERT_TRUE(::IsWindowVisible(label));
    EXPECT_EQ(Text(label), L"Заводской номер:");
    RECT grown{0, 0, 175, StationFormHeight(true)};
    ::MapDialogRect(form, &grown);
    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.bottom, grown.bottom) << "at " << SystemDpi() << " DPI";
    RECT frameClient{};
    ::GetClientRect(frame->m_hWnd, &frameClient);
    EXPECT_EQ(frameClient.bottom, grown.bottom + frame->m_wndStatusBar.Height());
    const RECT fieldRect = ChildRect(field);
    const RECT labelRect = ChildRect(label);
    EXPECT_LE(fieldRect.right, client.right) << Describe(fieldRect);
    EXPECT_LE(fieldRect.bottom, client.bottom) << Describe(fieldRect);
    EXPECT_LE(labelRect.right, fieldRect.left);
    EXPECT_LE(TextWidth(label, Text(label)), labelRect.right - labelRect.left) << "at " << SystemDpi() << " DPI";
    TakeActivation();
    EXPECT_EQ(::GetFocus(), field);

    ::SetWindowTextW(field, L"U-0001");
    MSG enter{field, WM_KEYDOWN, VK_RETURN, 0x001C0001, 0, {}};
    EXPECT_TRUE(::IsDialogMessageW(form, &enter));
    EXPECT_TRUE(view->Form().Controller().Running());
    EXPECT_EQ(Text(field), L"");
    ::SetFocus(Item(IDC_PORT_LIST));
    ASSERT_TRUE(PumpUntil([&] { return frame->m_wndStatusBar.GetPaneText(0) == Widen(StationCounts(1, 0)); }));
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == field; }));
    EXPECT_FALSE(view->Form().Controller().Running()) << "the next unit waits for its serial";
    const HWND list = Item(IDC_ERROR_LIST);
    // The heading may be wrapped over entries, each cut at a space.
    std::wstring listed;
    for (LRESULT i = 0; i < ::SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
        std::wstring line(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
        ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
        listed += line + L" ";
    }
    EXPECT_NE(listed.find(L", № U-0001 —— "), std::wstring::npos) << "the list's heading names the unit";
}

// Station and scan mode, at each DPI: the list, the serial's row and the
// banner keep to rows of their own wherever the banner slides, the banner's
// text whole at its start; a unit's heading and a refusal read whole in the
// list however long, wrapped to its width, one piece an entry.
class StationLayoutTest : public WindowTest {
protected:
    std::wstring ListLine(HWND list, LRESULT index) const {
        std::wstring line(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, index, 0)), L'\0');
        ::SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()));
        return line;
    }
    void ExpectBannerApart(const std::vector<RECT>& rows) const {
        const HWND banner = Item(IDC_DONE_BANNER);
        RECT client{};
        ::GetClientRect(form, &client);
        FormWidgets& widgets = *view;
        widgets.SetBannerText(kBannerText);
        for (int step = 0; step <= kBannerSteps; ++step) {
            widgets.ShowBannerAt(kBannerX, kBannerY + step, kBannerWidth, kBannerHeight);
            const RECT at = ChildRect(banner);
            for (const RECT& row : rows) {
                RECT both{};
                ASSERT_FALSE(::IntersectRect(&both, &at, &row))
                    << Describe(at) << " over " << Describe(row) << " at step " << step;
            }
            ASSERT_LE(at.right, client.right) << Describe(at);
            ASSERT_LE(at.bottom, client.bottom) << Describe(at);
            if (step > 0) continue;
            RECT text{0, 0, at.right - at.left, 0};
            const HDC dc = ::GetDC(banner);
            const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(banner, WM_GETFONT, 0, 0)));
            const std::wstring shown = Text(banner);
            ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text, DT_CALCRECT | DT_WORDBREAK);
            ::SelectObject(dc, old);
            ::ReleaseDC(banner, dc);
            EXPECT_LE(text.right, at.right - at.left) << "at " << SystemDpi() << " DPI";
            EXPECT_LE(text.bottom, at.bottom - at.top) << "at " << SystemDpi() << " DPI";
        }
    }
    void ExpectLinesWhole() {
        FormWidgets& widgets = *view;
        const HWND list = Item(IDC_ERROR_LIST);
        widgets.ShowErrorList(true);
        for (int i = 0; i < 30; ++i) widgets.AddErrorLine(u"Ошибка записи блока N:1");
        UnitEntry entry(*UnitPattern::Make(""));
        const std::u16string lines[] = {
            RunHeading(23, 59, 59, u"COM255", 9999, std::u16string(64, u'7')),
            *entry.Take(std::string(kUnitRow.maxChars, 'U'), std::nullopt),
            *entry.Take("U 0002", std::nullopt),
        };
        LRESULT before = 0;
        for (const auto& line : lines) {
            before = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
            widgets.AddErrorLine(line);
            ASSERT_TRUE(::GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);
            RECT client{};
            ::GetClientRect(list, &client);
            std::wstring joined;
            const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
            EXPECT_GT(count - before, 1) << "wrapped";
            for (LRESULT i = before; i < count; ++i) {
                const std::wstring piece = ListLine(list, i);
                EXPECT_LE(TextWidth(list, piece) + 2, client.right) << Narrow(piece) << " at " << SystemDpi() << " DPI";
                joined += piece;
            }
            std::wstring whole = Widen(line);
            std::erase(whole, L' ');
            std::erase(joined, L' ');
            EXPECT_EQ(joined, whole) << "whole at " << SystemDpi() << " DPI";
        }
        // A line said again in its place takes the place of all its pieces.
        widgets.ReplaceLastErrorLine(UnitWaitsLine("U-0003"));
        ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), before + 1);
        EXPECT_EQ(ListLine(list, before), Widen(UnitWaitsLine("U-0003")));
    }
};

TEST_F(StationLayoutTest, InScanModeNothingIsCoveredOrCutAtAnyDpi) {
    ASSERT_NO_FATAL_FAILURE(Start({}, {}, {"brivane.exe", "--station", "--scan"}));
    RECT grown{0, 0, 175, StationFormHeight(true)};
    ::MapDialogRect(form, &grown);
    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.bottom, grown.bottom) << "at " << SystemDpi() << " DPI";
    RECT frameClient{};
    ::GetClientRect(frame->m_hWnd, &frameClient);
    EXPECT_EQ(frameClient.bottom, grown.bottom + frame->m_wndStatusBar.Height()) << "the frame fits the form";
    const std::vector<RECT> rows = {ChildRect(Item(IDC_ERROR_LIST)), ChildRect(Item(IDC_UNIT_LABEL)),
                                    ChildRect(Item(IDC_UNIT))};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        RECT both{};
        EXPECT_FALSE(::IntersectRect(&both, &rows[0], &rows[i])) << Describe(rows[i]);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectBannerApart(rows));
    ExpectLinesWhole();
}

TEST_F(StationLayoutTest, InStationModeNothingIsCoveredOrCutAtAnyDpi) {
    ASSERT_NO_FATAL_FAILURE(Start({}, {}, {"brivane.exe", "--station"}));
    RECT grown{0, 0, 175, StationFormHeight(false)};
    ::MapDialogRect(form, &grown);
    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.bottom, grown.bottom) << "at " << SystemDpi() << " DPI";
    ASSERT_NO_FATAL_FAILURE(ExpectBannerApart({ChildRect(Item(IDC_ERROR_LIST))}));
    ExpectLinesWhole();
}

TEST_F(WindowTest, HelpOpensBesideTheMainWindowAndEachWayOfClosingItWorks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ::SetWindowPos(frame->m_hWnd, nullptr, 430, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT main{};
    ::GetWindowRect(frame->m_hWnd, &main);
    POINT client{0, 0};
    ::ClientToScreen(frame->m_hWnd, &client);

    for (const WPARAM key : {WPARAM{VK_ESCAPE}, WPARAM{VK_RETURN}, WPARAM{0}}) {
        SCOPED_TRACE("closed by " + std::to_string(key));
        g_help = {};
        g_closeKey = key;
        ::SetTimer(nullptr, 0, 50, InspectHelp);
        app.OnAppAbout();  // returns when the window closes
        TakeActivation();
        EXPECT_EQ(::GetFocus(), Item(IDC_START)) << "the keyboard works again after help";
        EXPECT_EQ(g_help.caption, L" Как пользоваться приложением");
        EXPECT_EQ(g_help.text, Widen(HelpText()) + L"\r\n\r\nОбраз: без подписи") << "the image named under the text";
        EXPECT_TRUE(g_help.endReachable) << "the whole text, step 6 and the image included, can be read";
        EXPECT_TRUE(g_help.tabStop);
        EXPECT_TRUE(g_help.mainDisabled);
        // Moved from where its template puts it (its client area at the main
        // window's) right by the main window's width and up by 42 pixels at 96 DPI.
        EXPECT_EQ(g_help.client.x, client.x + (main.right - main.left));
        EXPECT_EQ(g_help.client.y, client.y - ScaledForDpi(42));
        EXPECT_TRUE(::IsWindowEnabled(frame->m_hWnd));
    }
}

// The question asked on closing mid-transfer, read and answered No by a timer inside its modal loop.
struct QuestionSeen {
    std::wstring text;
    bool noIsDefault = false;
};
QuestionSeen g_question;

void CALLBACK AnswerNo(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND box = ThreadDialog(L"Brivane");
    if (!box) return;  // not open yet
    ::KillTimer(nullptr, timer);
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16] = {};
        ::GetClassNameW(child, kind, 16);
        if (std::wstring(kind) == L"Static") g_question.text += Text(child);
        // The default button is the one drawn as such.
        if (std::wstring(kind) == L"Button" &&
            (::GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            g_question.noIsDefault = ::GetDlgCtrlID(child) == IDNO;
    }
    ::PostMessageW(box, WM_COMMAND, IDNO, 0);
}

TEST_F(WindowTest, ClosingMidTransferAsksAndNoKeepsTheUpdate) {
    DeviceOptions paced;
    paced.paced = true;  // about 24 s for all blocks: time to close in the middle
    ASSERT_NO_FATAL_FAILURE(Start({}, paced));
    RunWholeUpdate();
    ASSERT_TRUE(PumpUntil([&] { return view->Form().Controller().Phase() == UpdatePhase::Transferring; }));
    ::SendMessageW(frame->m_hWnd, WM_COMMAND, ID_FILE_NEW, 0);  // Ctrl+N: nothing while an update runs

    g_question = {};
    ::SetTimer(nullptr, 0, 50, AnswerNo);
    ::SendMessageW(frame->m_hWnd, WM_CLOSE, 0, 0);  // returns once answered
    EXPECT_EQ(g_question.text, Widen(kCloseMidUpdateQuestion));
    EXPECT_TRUE(g_question.noIsDefault);
    EXPECT_TRUE(::IsWindow(frame->m_hWnd));
    EXPECT_EQ(view->Form().Controller().Phase(), UpdatePhase::Transferring);
    // Still sending, and the same update: a device left without a frame long
    // enough starts over, and would take the next frames for a new update.
    const std::size_t before = device->ReceivedBlocks().size();
    ASSERT_TRUE(PumpUntil([&] { return device->ReceivedBlocks().size() > before || device->UpdatesStarted() > 1; }));
    EXPECT_EQ(device->UpdatesStarted(), 1);
    const auto blocks = device->ReceivedBlocks();
    const FirmwareImage& image = view->Form().Image();
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;
    view->Form().OnStartStop();
}

TEST_F(WindowTest, AWholeUpdateFromStartToTheBanner) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<int> bannerTops;
    RunWholeUpdate();
    EXPECT_EQ(Text(Item(IDC_START)), L"Stop");
    ASSERT_TRUE(PumpUntil([&] {
        if (Visible(IDC_DONE_BANNER)) {
            const int top = ChildRect(Item(IDC_DONE_BANNER)).top;
            if (bannerTops.empty() || bannerTops.back() != top) bannerTops.push_back(top);
        }
        return ::IsWindowEnabled(Item(IDC_START)) && !bannerTops.empty();
    }));
    const FirmwareImage& image = view->Form().Image();
    const auto blocks = device->ReceivedBlocks();
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(image.iLength));
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;

    const RECT banner = ChildRect(Item(IDC_DONE_BANNER));
    EXPECT_EQ(banner.left, kBannerX);
    EXPECT_EQ(bannerTops.front(), kBannerY) << "shown where it starts";
    EXPECT_GT(bannerTops.size(), 10u) << "and slid down";
    EXPECT_EQ(Text(Item(IDC_START)), L"Start");
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Обновление завершено успешно");  // until the next Start
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PORT_LIST)));
    EXPECT_FALSE(::IsWindowVisible(view->Progress()));
}

// What pane 0 says while waiting and after a failure, and the failure's last line
// (success: the whole update's test).
TEST_F(WindowTest, AFailureStaysInPaneZeroAndSaysHowFarItGot) {
    DeviceOptions silent;
    silent.silentFrom = 20;
    ASSERT_NO_FATAL_FAILURE(Start({}, silent));
    RunWholeUpdate();
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Включите питание прибора");
    ASSERT_TRUE(PumpUntil([&] { return !view->Form().Controller().Running(); }));
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Обновление не выполнено");
    const HWND list = Item(IDC_ERROR_LIST);
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    wchar_t last[128] = {};
    ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(last));
    EXPECT_EQ(std::wstring(last), L"Не выполнено: принято 20 из 645");
}

// --station: one click on Start, then device after device as each is switched on.
TEST_F(WindowTest, AStationUpdatesTwoDevicesInTurnWithoutAClick) {
    DeviceOptions station;
    station.offAfterUpdate = true;
    ASSERT_NO_FATAL_FAILURE(Start({}, station, {"brivane.exe", "--station"}));
    const FirmwareImage& image = view->Form().Image();
    RunWholeUpdate();
    for (int updated = 1; updated <= 2; ++updated) {
        SCOPED_TRACE(updated);
        ASSERT_TRUE(
            PumpUntil([&] { return device->ReceivedBlocks().size() == static_cast<std::size_t>(image.iLength); }));
        const auto blocks = device->ReceivedBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;
        const std::wstring counts = Widen(StationCounts(updated, 0));
        ASSERT_TRUE(PumpUntil([&] { return frame->m_wndStatusBar.GetPaneText(0) == counts; }));
        EXPECT_EQ(frame->m_wndStatusBar.GetTipText(0), counts) << "whole where the pane is narrow";
        if (updated == 1) device->Reconfigure(station);  // the next device is switched on
    }
    // Waiting for a third by itself.
    ASSERT_TRUE(PumpUntil([&] { return Text(Item(IDC_START)) == L"Stop"; }));
    EXPECT_TRUE(Visible(IDC_ERROR_LIST));
    const HWND list = Item(IDC_ERROR_LIST);
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    int outcomes = 0;
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t line[256] = {};
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
        if (std::wstring(line) == L"Обновление завершено успешно") ++outcomes;
    }
    EXPECT_EQ(outcomes, 2);
    RunWholeUpdate();  // Stop
    EXPECT_FALSE(view->Form().Controller().Running());
}

// A station running for days: the list keeps its newest lines, the oldest go.
TEST_F(WindowTest, TheErrorListKeepsItsNewestLines) {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int i = 0; i < kMaxErrorListLines + 5; ++i) view->AddErrorLine(FormatText(u"line %d", i));
    const HWND list = Item(IDC_ERROR_LIST);
    ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), kMaxErrorListLines);
    wchar_t line[64] = {};
    ::SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line), L"line 5");
    ::SendMessageW(list, LB_GETTEXT, kMaxErrorListLines - 1, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line), L"line " + std::to_wstring(kMaxErrorListLines + 4));
}

TEST_F(WindowTest, ACrcErrorIsListedAndTheBlockSentAgain) {
    DeviceOptions options;
    options.replies = {{3, {0x81}}};
    ASSERT_NO_FATAL_FAILURE(Start({}, options));
    RunWholeUpdate();
    ASSERT_TRUE(PumpUntil([&] { return Visible(IDC_DONE_BANNER); }));
    const HWND list = Item(IDC_ERROR_LIST);
    EXPECT_TRUE(::IsWindowVisible(list));
    ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 2);  // the run's heading, then its line
    wchar_t line[128] = {};
    ::SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line).substr(0, 3), L"—— ");
    ::SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::wstring(line), L"Ошибка CRC при передачи блока N:3");
    EXPECT_EQ(device->ReceivedBlocks().size(), static_cast<std::size_t>(view->Form().Image().iLength));
}

// What the form's logic decides is tested below both windows; here, that each
// of its calls shows on the right Win32 control.
TEST_F(WindowTest, EachFormCallShowsOnItsWidget) {
    ASSERT_NO_FATAL_FAILURE(Start());
    FormWidgets& widgets = *view;
    std::vector<std::wstring> shown;
    view->SetMessageBox([&](const std::wstring& text) { shown.push_back(text); });
    const HWND list = Item(IDC_PORT_LIST);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<bool()> shows;
    };
    const std::vector<Case> cases = {
        {"indicator red with its reason", [&] { widgets.ShowPortState(false, "no such port: COM250"); },
         [&] { return !view->IndicatorOpen() && view->IndicatorReason() == L"no such port: COM250"; }},
        {"indicator green", [&] { widgets.ShowPortState(true, "COM7"); }, [&] { return view->IndicatorOpen(); }},
        {"port entries, refilled each time",
         [&] {
             widgets.SetPortEntries({"COM7", "COM250"}, {"", ""});
             widgets.SetPortEntries({"DEMO", "COM7", "COM250"}, {"", "", ""});
         },
         [&] { return ::SendMessageW(list, CB_GETCOUNT, 0, 0) == 3; }},
        {"entry selected", [&] { widgets.SelectPortEntry(2); },
         [&] { return ::SendMessageW(list, CB_GETCURSEL, 0, 0) == 2 && widgets.SelectedPortEntry() == 2; }},
        {"focus back to the form",
         [&] {
             ::SetFocus(list);
             widgets.FocusForm();
         },
         [&] { return ::GetFocus() != list; }},
        {"start disabled", [&] { widgets.EnableStart(false); }, [&] { return !::IsWindowEnabled(Item(IDC_START)); }},
        {"last error line replaced",
         [&] {
             widgets.AddErrorLine(u"Ошибка сигнатуры");
             widgets.AddErrorLine(u"Ответы без запросов");
             widgets.ReplaceLastErrorLine(u"… и ещё 3");
         },
         [&] {
             const HWND errors = Item(IDC_ERROR_LIST);
             wchar_t last[64] = {};
             const LRESULT count = ::SendMessageW(errors, LB_GETCOUNT, 0, 0);
             ::SendMessageW(errors, LB_GETTEXT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(last));
             return count == 2 && std::wstring(last) == L"… и ещё 3";
         }},
        {"the newest of many lines in sight, a long one reachable by the scroll bar",
         [&] {
             for (int i = 0; i < 30; ++i) widgets.AddErrorLine(u"Ошибка записи блока N:1");
             widgets.AddErrorLine(u"Обновление не выполнено: принято 644 из 645 блоков, и это длинная строка");
         },
         [&] {
             const HWND errors = Item(IDC_ERROR_LIST);
             const LRESULT count = ::SendMessageW(errors, LB_GETCOUNT, 0, 0);
             RECT client{}, last{};
             ::GetClientRect(errors, &client);
             ::SendMessageW(errors, LB_GETITEMRECT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&last));
             const LRESULT extent = ::SendMessageW(errors, LB_GETHORIZONTALEXTENT, 0, 0);
             return last.top >= 0 && last.bottom <= client.bottom && extent > client.right;
         }},
        {"pane 0, back after a menu prompt",
         [&] {
             widgets.SetMessage(u"Обновление не выполнено");
             ::SendMessageW(frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(ID_APP_ABOUT, MF_HILITE),
                            reinterpret_cast<LPARAM>(::GetMenu(frame->m_hWnd)));
             ::SendMessageW(frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
         },
         [&] { return frame->m_wndStatusBar.GetPaneText(0) == L"Обновление не выполнено"; }},
        {"pane 0 idle again", [&] { widgets.SetMessage(u""); },
         [&] { return frame->m_wndStatusBar.GetPaneText(0) == L"Ready"; }},
        {"message box", [&] { widgets.ShowMessage("Failed to FindResource"); },
         [&] { return shown == std::vector<std::wstring>{L"Failed to FindResource"}; }},
        {"caption", [&] { widgets.SetCaption(u"  Обновление ПО xxx"); },
         [&] { return Text(frame->m_hWnd) == L"  Обновление ПО xxx"; }},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_TRUE(c.shows()) << c.name;
    }
}

}  // namespace

namespace {

const wchar_t kRecentKey[] = L"Software\\Local AppWizard-Generated Applications\\Brivane\\Recent File List";

std::wstring RecentFile(int index) {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = sizeof path - sizeof(wchar_t);
    const std::wstring name = L"File" + std::to_wstring(index);
    if (::RegGetValueW(HKEY_CURRENT_USER, kRecentKey, name.c_str(), RRF_RT_REG_SZ, nullptr, path, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return path;
}

TEST(WindowProfile, TheRecentFileListKeepsFourWithTheOpenedFileFirst) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kRecentKey);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRecentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (int i = 1; i <= 4; ++i) {
        const std::wstring name = L"File" + std::to_wstring(i), path = L"C:\\old" + std::to_wstring(i) + L".txt";
        ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                         static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);

    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring opened = std::wstring(folder) + L"brivane-document.txt";
    ::CloseHandle(::CreateFileW(opened.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    {
        CBrivaneApp app;
        app.SetPortDiscovery([](std::vector<std::string>& names) {
            names.clear();
            return true;
        });
        ASSERT_TRUE(app.InitInstance({"brivane.exe", ToUtf8(std::u16string(opened.begin(), opened.end()))}));
        ASSERT_EQ(app.RecentFiles().size(), 4u);
        EXPECT_EQ(app.RecentFiles().front(), ToUtf8(std::u16string(opened.begin(), opened.end())));
    }
    // Written back when the program ends: the opened file first, the oldest gone.
    EXPECT_EQ(RecentFile(1), opened);
    EXPECT_EQ(RecentFile(2), L"C:\\old1.txt");
    EXPECT_EQ(RecentFile(4), L"C:\\old3.txt");
    ::DeleteFileW(opened.c_str());
}

}  // namespace
