#pragma once
// The update form on Win32: a child dialog from template 101 inside the main
// frame, its controls bound by id, the indicator drawn from two masked
// bitmaps, and a progress bar inside status pane 0. What they show is decided
// by the form's logic below (UpdateForm), which runs the update session on
// the chosen line with this window's own timers.

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>

#include "com_port.h"
#include "form_loop.h"
#include "update_form.h"

class CMainFrame;

// The port of the window program; nothing else in it makes a CComPort.
extern CComPort g_comPort;

class CBrivaneView final : public FormWidgets {
public:
    // The message box for start-up failures, replaceable for tests.
    using MessageBox = std::function<void(const std::wstring&)>;

    explicit CBrivaneView(CComPort& port = g_comPort);
    ~CBrivaneView() override;
    CBrivaneView(const CBrivaneView&) = delete;
    CBrivaneView& operator=(const CBrivaneView&) = delete;

    // The form's window inside the frame; false when it cannot be made.
    bool Create(CMainFrame& frame);

    UpdateForm& Form() { return *m_form; }
    void SetMessageBox(MessageBox box) { m_messageBox = std::move(box); }
    HWND m_hWnd = nullptr;
    HWND Progress() const { return m_progress; }
    bool IndicatorOpen() const { return m_indicatorOpen; }
    const std::wstring& IndicatorReason() const { return m_reason; }

    // UpdateView: what the update shows on the form.
    void SetStartText(std::u16string_view text) override;
    void EnableStart(bool enabled) override;
    void EnablePortList(bool enabled) override;
    void ShowErrorList(bool visible) override;
    void AddErrorLine(std::u16string_view line) override;
    void ReplaceLastErrorLine(std::u16string_view line) override;
    void ShowProgress(bool visible) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int step) override;
    void StepProgress() override;
    void SetPaneText(std::u16string_view text) override;
    void SetMessage(std::u16string_view text) override;
    void SetBannerText(std::u16string_view text) override;
    void ShowBannerAt(int x, int y, int width, int height) override;
    void HideBanner() override;

private:
    // FormWidgets: the start-up steps and the port switch.
    void ResizeParentToFit() override;
    void ShowMessage(const std::string& text) override;
    // A drop-down list has no tooltip per entry; the descriptions go unshown here.
    void SetPortEntries(const std::vector<std::string>& names, const std::vector<std::string>& descriptions) override;
    void SelectPortEntry(int index) override;
    int SelectedPortEntry() const override;
    void ShowPortState(bool open, const std::string& reason) override;
    void PrepareStatusBar() override;
    void SetCaption(std::u16string_view caption) override;
    void SetBannerFont() override;
    void FocusForm() override { ::SetFocus(m_hWnd); }
    void FocusStart() override;
    void SetStatusTip(std::u16string_view tip) override;
    void ShowUnitField() override;
    void FocusUnitField() override;
    void UseStationLayout() override;
    void FitFormHeight();
    // One entry in the list, its horizontal extent widened to hold it.
    void AddListEntry(const std::wstring& text);

    // Enter in the serial's field, which the dialog manager would take for the default button.
    static LRESULT CALLBACK UnitFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                          DWORD_PTR view);
    void OnUnitEntered();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate();
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }

    FormSessionLoop m_loop;
    std::unique_ptr<UpdateForm> m_form;
    CMainFrame* m_frame = nullptr;

    HIMAGELIST m_stateImages = nullptr;
    bool m_indicatorOpen = false;
    std::wstring m_reason;
    std::wstring m_statusTip;
    bool m_statusTool = false;  // the status bar is one of the tooltip's tools
    HWND m_tooltip = nullptr;
    HWND m_progress = nullptr;
    int m_progressStep = 10;
    RECT m_pane0Rect{};
    HFONT m_pBannerFont = nullptr;
    int m_listExtent = 0;  // the error list's widest line, in pixels
    bool m_unitRow = false;
    bool m_stationLayout = false;
    int m_lastPieces = 1;  // the list's entries the last line took
    MessageBox m_messageBox;
};
