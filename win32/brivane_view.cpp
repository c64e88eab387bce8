#include "brivane_view.h"

#include <algorithm>

#include "dpi.h"
#include "line_wrap.h"
#include "main_frame.h"
#include "resource.h"
#include "text.h"

CComPort g_comPort;

CBrivaneView::CBrivaneView(CComPort& port)
    : m_form(std::make_unique<UpdateForm>(port, m_loop, *this)), m_messageBox([this](const std::wstring& text) {
          ::MessageBoxW(m_frame ? m_frame->m_hWnd : nullptr, text.c_str(), L"Brivane", MB_OK | MB_ICONEXCLAMATION);
      }) {}

// The form's logic goes first: its session lets go of the line, so nothing
// more is posted to this window.
CBrivaneView::~CBrivaneView() {
    m_form.reset();
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    if (m_stateImages) ::ImageList_Destroy(m_stateImages);
    if (m_pBannerFont) ::DeleteObject(m_pBannerFont);
}

bool CBrivaneView::Create(CMainFrame& frame) {
    m_frame = &frame;
    m_hWnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_BRIVANE_FORM), frame.m_hWnd,
                                  DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_hWnd) return false;
    frame.SetView(m_hWnd);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    return true;
}

INT_PTR CALLBACK CBrivaneView::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* view = reinterpret_cast<CBrivaneView*>(lParam);
        view->m_hWnd = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    }
    auto* view = reinterpret_cast<CBrivaneView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return view ? view->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CBrivaneView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnCreate();
            return FALSE;  // the focus stays where the frame puts it
        case WM_COM_RECEIVED:
            m_loop.OnComReceived();
            return TRUE;
        case WM_TIMER:
            m_loop.OnTimer(wParam);
            return TRUE;
        case WM_DRAWITEM:
            if (wParam != IDC_PORT_STATE) return FALSE;
            OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_PORT_LIST && HIWORD(wParam) == CBN_SELCHANGE) {
                m_form->OnPortSelChange();
            } else if (LOWORD(wParam) == IDC_START && HIWORD(wParam) == BN_CLICKED) {
                m_form->OnStartStop();
            }
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != IDC_DONE_BANNER) return FALSE;
            ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 143, 0));
            ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        case WM_DESTROY:
            // Nothing is posted to a window that is gone.
            m_loop.Detach();
            return FALSE;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
            m_hWnd = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

void CBrivaneView::OnCreate() {
    m_loop.Attach(m_hWnd);
    m_stateImages = ::ImageList_Create(19, 19, ILC_COLOR8 | ILC_MASK, 2, 0);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Image 0: port opened; image 1: port not opened. The list keeps copies.
    for (const int id : {IDB_PORT_OPEN, IDB_PORT_CLOSED}) {
        const HBITMAP bitmap = ::LoadBitmapW(instance, MAKEINTRESOURCEW(id));
        ::ImageList_AddMasked(m_stateImages, bitmap, RGB(255, 0, 255));
        ::DeleteObject(bitmap);
    }

    // The indicator's tooltip says why it is green or red.
    m_tooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, instance, nullptr);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(Item(IDC_PORT_STATE));
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CBrivaneView::OnDrawItem(const DRAWITEMSTRUCT& item) {
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
    // At the corner, clipped by the control; 19 pixels at 96 DPI, scaled with it.
    const int size = ScaledForDpi(19);
    if (size == 19) {
        ::ImageList_Draw(m_stateImages, m_indicatorOpen ? 0 : 1, item.hDC, 0, 0, ILD_TRANSPARENT);
        return;
    }
    if (const HICON disc = ::ImageList_GetIcon(m_stateImages, m_indicatorOpen ? 0 : 1, ILD_TRANSPARENT)) {
        ::DrawIconEx(item.hDC, 0, 0, disc, size, size, 0, nullptr, DI_NORMAL);
        ::DestroyIcon(disc);
    }
}

void CBrivaneView::ResizeParentToFit() { m_frame->ResizeParentToFit(); }

void CBrivaneView::ShowUnitField() {
    const auto place = [this](int id, int x, int y, int width, int height) {
        RECT rect{x, y, x + width, y + height};
        ::MapDialogRect(m_hWnd, &rect);
        ::SetWindowPos(Item(id), nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    };
    place(IDC_UNIT_LABEL, kUnitRow.labelX, kUnitRow.labelY, kUnitRow.labelWidth, kUnitRow.labelHeight);
    place(IDC_UNIT, kUnitRow.fieldX, kUnitRow.fieldY, kUnitRow.fieldWidth, kUnitRow.fieldHeight);
    ::SetDlgItemTextW(m_hWnd, IDC_UNIT_LABEL, Widen(kUnitFieldLabel).c_str());
    ::SendMessageW(Item(IDC_UNIT), EM_LIMITTEXT, static_cast<WPARAM>(kUnitRow.maxChars), 0);
    ::SetWindowSubclass(Item(IDC_UNIT), UnitFieldProc, 1, reinterpret_cast<DWORD_PTR>(this));
    m_unitRow = true;
    FitFormHeight();
}

void CBrivaneView::UseStationLayout() {
    m_stationLayout = true;
    FitFormHeight();
}

void CBrivaneView::FitFormHeight() {
    const int rows = m_unitRow ? kUnitRow.formHeight : kFormRowsBottom;
    RECT form{0, 0, 175, m_stationLayout ? StationFormHeight(m_unitRow) : rows};
    ::MapDialogRect(m_hWnd, &form);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, form.right, form.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CBrivaneView::UnitFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR view) {
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    switch (message) {
        case WM_GETDLGCODE:
            if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
                return ::DefSubclassProc(field, message, wParam, lParam) | DLGC_WANTALLKEYS;
            break;
        case WM_KEYDOWN:
            if (wParam != VK_RETURN) break;
            reinterpret_cast<CBrivaneView*>(view)->OnUnitEntered();
            return 0;
        case WM_CHAR:
            if (wParam == L'\r') return 0;  // no beep for the Enter just taken
            break;
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(field, UnitFieldProc, 1);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(field, message, wParam, lParam);
}

void CBrivaneView::OnUnitEntered() {
    const HWND field = Item(IDC_UNIT);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    ::SetWindowTextW(field, L"");
    m_form->OnUnitEntered(ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size())));
}

void CBrivaneView::FocusUnitField() {
    const HWND field = Item(IDC_UNIT);
    if (m_frame) m_frame->SetFocusOnActivation(field);
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
}

void CBrivaneView::ShowMessage(const std::string& text) { m_messageBox(Widen(text)); }

void CBrivaneView::SetPortEntries(const std::vector<std::string>& names, const std::vector<std::string>&) {
    const HWND list = Item(IDC_PORT_LIST);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& name : names) {
        const std::wstring wide = Widen(name);
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
}

void CBrivaneView::SelectPortEntry(int index) {
    ::SendMessageW(Item(IDC_PORT_LIST), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int CBrivaneView::SelectedPortEntry() const {
    return static_cast<int>(::SendMessageW(Item(IDC_PORT_LIST), CB_GETCURSEL, 0, 0));
}

void CBrivaneView::ShowPortState(bool open, const std::string& reason) {
    m_indicatorOpen = open;
    m_reason = Widen(reason);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(Item(IDC_PORT_STATE));
    tool.lpszText = m_reason.data();
    ::SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // At once, before the handler that opened the port returns.
    ::RedrawWindow(Item(IDC_PORT_STATE), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CBrivaneView::PrepareStatusBar() {
    CStatusBar& bar = m_frame->m_wndStatusBar;
    m_pane0Rect = bar.GetItemRect(0);
    // One progress bar for the form's life, however often the start-up runs again.
    if (!m_progress) {
        m_progress =
            ::CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | PBS_SMOOTH, m_pane0Rect.left, m_pane0Rect.top,
                              m_pane0Rect.right - m_pane0Rect.left, m_pane0Rect.bottom - m_pane0Rect.top, bar.Handle(),
                              reinterpret_cast<HMENU>(1), ::GetModuleHandleW(nullptr), nullptr);
    }
    bar.SetPaneText(1, L" ");
    bar.SetPaneText(2, L" ");
    ::UpdateWindow(bar.Handle());
}

void CBrivaneView::SetCaption(std::u16string_view caption) {
    ::SetWindowTextW(m_frame->m_hWnd, Widen(caption).c_str());
}

void CBrivaneView::SetBannerFont() {
    // Kept from the first start-up on: the same font each time.
    if (!m_pBannerFont) {
        LOGFONTW font{};
        font.lfHeight = ScaledForDpi(20);
        font.lfWidth = ScaledForDpi(9);
        font.lfWeight = FW_HEAVY;
        font.lfCharSet = DEFAULT_CHARSET;
        font.lfOutPrecision = OUT_RASTER_PRECIS;
        ::lstrcpynW(font.lfFaceName, L"Times New Roman", LF_FACESIZE);
        m_pBannerFont = ::CreateFontIndirectW(&font);
    }
    ::SendMessageW(Item(IDC_DONE_BANNER), WM_SETFONT, reinterpret_cast<WPARAM>(m_pBannerFont), TRUE);
}

void CBrivaneView::SetStartText(std::u16string_view text) { ::SetDlgItemTextW(m_hWnd, IDC_START, Widen(text).c_str()); }

void CBrivaneView::EnableStart(bool enabled) { ::EnableWindow(Item(IDC_START), enabled); }

void CBrivaneView::EnablePortList(bool enabled) { ::EnableWindow(Item(IDC_PORT_LIST), enabled); }

void CBrivaneView::ShowErrorList(bool visible) { ::ShowWindow(Item(IDC_ERROR_LIST), visible ? SW_SHOW : SW_HIDE); }

void CBrivaneView::AddErrorLine(std::u16string_view line) {
    if (!m_stationLayout) {
        AddListEntry(Widen(line));
        return;
    }
    const HWND list = Item(IDC_ERROR_LIST);
    RECT client{};
    ::GetClientRect(list, &client);
    // As wide as a line may be beside the scroll bar, shown yet or not; a pixel in from each side.
    const bool bar = (::GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL) != 0;
    const int width = client.right - 2 - (bar ? 0 : ::GetSystemMetrics(SM_CXVSCROLL));
    std::vector<std::u16string> pieces;
    if (const HDC dc = ::GetDC(list)) {
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        pieces = WrapLine(line, width, [dc](std::u16string_view piece) {
            const std::wstring wide = Widen(piece);
            SIZE extent{};
            ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
            return static_cast<int>(extent.cx);
        });
        ::SelectObject(dc, old);
        ::ReleaseDC(list, dc);
    } else {
        pieces.emplace_back(line);
    }
    for (const auto& piece : pieces) AddListEntry(Widen(piece));
    m_lastPieces = static_cast<int>(pieces.size());
}

void CBrivaneView::AddListEntry(const std::wstring& wide) {
    const HWND list = Item(IDC_ERROR_LIST);
    LRESULT index = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    if (index < 0) return;
    for (; index >= kMaxErrorListLines; --index) ::SendMessageW(list, LB_DELETESTRING, 0, 0);
    // Wide enough to scroll to a long line's end, and scrolled to the newest line.
    if (const HDC dc = ::GetDC(list)) {
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(list, dc);
        m_listExtent = std::max<int>(m_listExtent, extent.cx + 6);
        ::SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(m_listExtent), 0);
    }
    ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

void CBrivaneView::ReplaceLastErrorLine(std::u16string_view line) {
    const HWND list = Item(IDC_ERROR_LIST);
    LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count <= 0) return;
    for (int i = 0; i < m_lastPieces && count > 0; ++i)
        ::SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(--count), 0);
    AddErrorLine(line);
}

void CBrivaneView::ShowProgress(bool visible) {
    if (m_progress) ::ShowWindow(m_progress, visible ? SW_SHOW : SW_HIDE);
}

void CBrivaneView::SetProgressRange(int lower, int upper) {
    if (!m_progress) return;
    ::SendMessageW(m_progress, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
    ::SendMessageW(m_progress, PBM_SETPOS, static_cast<WPARAM>(lower), 0);
}

void CBrivaneView::SetProgressStep(int step) { m_progressStep = step; }

void CBrivaneView::StepProgress() {
    // Stops at the end instead of wrapping round to the start, as stepping a bar would.
    if (!m_progress) return;
    const auto position = static_cast<int>(::SendMessageW(m_progress, PBM_GETPOS, 0, 0));
    const auto upper = static_cast<int>(::SendMessageW(m_progress, PBM_GETRANGE, FALSE, 0));
    ::SendMessageW(m_progress, PBM_SETPOS, static_cast<WPARAM>(std::min(position + m_progressStep, upper)), 0);
}

void CBrivaneView::SetPaneText(std::u16string_view text) {
    if (m_frame) m_frame->m_wndStatusBar.SetPaneText(1, Widen(text));
}

// As the dialog manager moves it, so that Start is drawn as the default button.
// Start is off while blocks are sent: the form then, for the keyboard to reach it.
// Also kept for when the window is next activated: it may not be active now.
void CBrivaneView::SetStatusTip(std::u16string_view tip) {
    if (!m_frame || !m_tooltip) return;
    const HWND bar = m_frame->m_wndStatusBar.Handle();
    m_statusTip = Widen(tip);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = ::GetParent(bar);
    tool.uId = reinterpret_cast<UINT_PTR>(bar);
    tool.lpszText = m_statusTip.data();
    if (!m_statusTool) {
        // Lines of their own, the reason's included.
        ::SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, ScaledForDpi(400));
        m_statusTool = ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != 0;
    } else {
        ::SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void CBrivaneView::FocusStart() {
    const HWND target = ::IsWindowEnabled(Item(IDC_START)) ? Item(IDC_START) : m_hWnd;
    if (m_frame) m_frame->SetFocusOnActivation(target);
    if (target == m_hWnd) {
        ::SetFocus(m_hWnd);
        return;
    }
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

void CBrivaneView::SetMessage(std::u16string_view text) {
    if (m_frame) m_frame->SetIdleMessage(Widen(text));
}

void CBrivaneView::SetBannerText(std::u16string_view text) {
    ::SetDlgItemTextW(m_hWnd, IDC_DONE_BANNER, Widen(text).c_str());
}

void CBrivaneView::ShowBannerAt(int x, int y, int width, int height) {
    BannerPlace place{ScaledForDpi(x), ScaledForDpi(y), ScaledForDpi(width), ScaledForDpi(height)};
    if (m_stationLayout) {
        RECT band{0, m_unitRow ? kUnitRow.formHeight : kFormRowsBottom, 175, StationFormHeight(m_unitRow)};
        ::MapDialogRect(m_hWnd, &band);
        place = BannerInBand(place.x, place.y, place.width, place.height, ScaledForDpi(kBannerY), band.top, band.bottom,
                             band.right);
    }
    // At the bottom of the form's z-order, beneath the other controls.
    ::SetWindowPos(Item(IDC_DONE_BANNER), HWND_BOTTOM, place.x, place.y, place.width, place.height,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void CBrivaneView::HideBanner() { ::ShowWindow(Item(IDC_DONE_BANNER), SW_HIDE); }
