#include "brivane_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>

#include "line_wrap.h"
#include "main_frame.h"

CComPort g_comPort;

PortIndicator::PortIndicator(QWidget* parent) : QWidget(parent) {}

void PortIndicator::SetOpen(bool open) {
    m_open = open;
    repaint();  // at once, before the handler that opened the port returns
}

QImage PortIndicator::DiscImage(bool open) {
    QImage image(19, 19, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(open ? QColor(102, 255, 0) : QColor(255, 0, 0));
    painter.drawEllipse(QRectF(1.5, 1.5, 16, 16));
    // The white inner rim gives the disc its relief.
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(3.5, 3.5, 12, 12), 60 * 16, 120 * 16);
    return image;
}

void PortIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, DiscImage(m_open));  // unscaled, clipped by the control
}

CBrivaneView::CBrivaneView(CComPort& port)
    : m_form(std::make_unique<UpdateForm>(port, m_loop, *this)),
      m_messageBox([this](const QString& text) { QMessageBox::warning(window(), "Brivane", text); }) {
    const DialogUnits du;
    setFont(DialogFont());
    setFixedSize(du.X(175), du.Y(88));

    // Laid out as the form's dialog template, in its tab order.
    m_start = new QPushButton("Start", this);
    m_start->setGeometry(du.Rect(12, 6, 43, 13));
    m_portList = new QComboBox(this);
    m_portList->setGeometry(du.X(116), du.Y(6), du.X(48), m_start->height());
    m_portState = new PortIndicator(this);
    m_portState->setGeometry(du.Rect(96, 7, 12, 11));
    m_errorList = new QListWidget(this);
    m_errorList->setGeometry(du.Rect(12, 28, 152, 56));
    m_banner = new QLabel("OK", this);
    m_banner->setGeometry(du.Rect(60, 7, 29, 12));
    m_banner->setWordWrap(true);
    m_banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_banner->setTextFormat(Qt::PlainText);
    QPalette green = m_banner->palette();
    green.setColor(QPalette::WindowText, QColor(0, 143, 0));
    m_banner->setPalette(green);
    // The serial's row (--scan), below the form's own height until shown.
    m_unitLabel = new QLabel(ToQString(kUnitFieldLabel), this);
    m_unitLabel->setGeometry(du.Rect(kUnitRow.labelX, kUnitRow.labelY, kUnitRow.labelWidth, kUnitRow.labelHeight));
    m_unitLabel->hide();
    m_unitField = new QLineEdit(this);
    m_unitField->setGeometry(du.Rect(kUnitRow.fieldX, kUnitRow.fieldY, kUnitRow.fieldWidth, kUnitRow.fieldHeight));
    m_unitField->setMaxLength(kUnitRow.maxChars);
    m_unitField->hide();
    setTabOrder(m_start, m_portList);
    setTabOrder(m_portList, m_errorList);
    setTabOrder(m_errorList, m_unitField);

    connect(m_start, &QPushButton::clicked, this, [this] { OnStartStop(); });
    connect(m_unitField, &QLineEdit::returnPressed, this, [this] {
        const std::string text = m_unitField->text().toStdString();
        m_unitField->clear();
        m_form->OnUnitEntered(text);
    });
    connect(m_portList, &QComboBox::activated, this, [this] { OnPortSelChange(); });
}

// The form's logic goes first: its session lets go of the port's receive
// side, so nothing more is posted here.
CBrivaneView::~CBrivaneView() { m_form.reset(); }

void CBrivaneView::ResizeParentToFit() { m_frame->ResizeParentToFit(); }

void CBrivaneView::ShowUnitField() {
    m_unitRow = true;
    FitFormHeight();
    m_unitLabel->show();
    m_unitField->show();
}

void CBrivaneView::UseStationLayout() {
    m_stationLayout = true;
    m_errorList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // its lines are wrapped to fit
    FitFormHeight();
}

void CBrivaneView::FitFormHeight() {
    const DialogUnits du;
    const int rows = m_unitRow ? kUnitRow.formHeight : kFormRowsBottom;
    setFixedSize(du.X(175), du.Y(m_stationLayout ? StationFormHeight(m_unitRow) : rows));
}

// As wide as a line may be beside the scroll bar, whether it is shown yet or not.
int CBrivaneView::ListTextWidth() const {
    const int margin = m_errorList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_errorList) + 1;
    const int bar = m_errorList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_errorList);
    return m_errorList->contentsRect().width() - bar - 2 * margin;
}

void CBrivaneView::SetPortEntries(const std::vector<std::string>& names, const std::vector<std::string>& descriptions) {
    m_portList->clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        m_portList->addItem(QString::fromStdString(names[i]));
        if (i < descriptions.size() && !descriptions[i].empty()) {
            m_portList->setItemData(static_cast<int>(i), QString::fromStdString(descriptions[i]), Qt::ToolTipRole);
        }
    }
}

void CBrivaneView::ShowPortState(bool open, const std::string& reason) {
    m_portState->SetOpen(open);
    m_portState->setToolTip(QString::fromStdString(reason));
}

void CBrivaneView::SetStatusTip(std::u16string_view tip) {
    if (m_frame) m_frame->m_wndStatusBar.setToolTip(ToQString(tip));
}

void CBrivaneView::PrepareStatusBar() {
    m_pStatusBar = &m_frame->m_wndStatusBar;
    m_pane0Rect = m_pStatusBar->GetItemRect(0);
    // One progress bar for the form's life, however often the start-up runs again.
    if (!m_progress) {
        m_progress = new QProgressBar(m_pStatusBar);
        m_progress->setTextVisible(false);
        m_progress->hide();
    }
    m_progress->setGeometry(m_pane0Rect);
    m_pStatusBar->SetPaneText(1, " ");
    m_pStatusBar->SetPaneText(2, " ");
}

void CBrivaneView::SetCaption(std::u16string_view caption) { m_frame->setWindowTitle(ToQString(caption)); }

void CBrivaneView::SetBannerFont() {
    // Times New Roman 20 px high, 9 px average width, heaviest weight.
    QFont font;
    font.setFamilies({"Times New Roman", "Liberation Serif", "DejaVu Serif"});
    font.setPixelSize(20);
    font.setWeight(QFont::Black);
    const int natural = QFontMetrics(font).averageCharWidth();
    if (natural > 0) font.setStretch(std::clamp(9 * 100 / natural, 50, 200));
    m_banner->setFont(font);
}

void CBrivaneView::SetStartText(std::u16string_view text) { m_start->setText(ToQString(text)); }

void CBrivaneView::AddListItem(const QString& text, const QString& whole) {
    auto* item = new QListWidgetItem(text, m_errorList);
    item->setToolTip(whole);  // whole, however narrow the list
    while (m_errorList->count() > kMaxErrorListLines) delete m_errorList->takeItem(0);
    m_errorList->scrollToItem(item);
}

void CBrivaneView::AddErrorLine(std::u16string_view line) {
    const QString whole = ToQString(line);
    if (!m_stationLayout) {
        AddListItem(whole, whole);
        return;
    }
    const QFontMetrics metrics = m_errorList->fontMetrics();
    const auto pieces = WrapLine(
        line, ListTextWidth(), [&](std::u16string_view piece) { return metrics.horizontalAdvance(ToQString(piece)); });
    for (const auto& piece : pieces) AddListItem(ToQString(piece), whole);
    m_lastPieces = static_cast<int>(pieces.size());
}

void CBrivaneView::ReplaceLastErrorLine(std::u16string_view line) {
    if (m_stationLayout) {
        for (int i = 0; i < m_lastPieces && m_errorList->count() > 0; ++i)
            delete m_errorList->takeItem(m_errorList->count() - 1);
        AddErrorLine(line);
        return;
    }
    if (QListWidgetItem* last = m_errorList->item(m_errorList->count() - 1)) {
        last->setText(ToQString(line));
        last->setToolTip(last->text());
    }
}

void CBrivaneView::ShowProgress(bool visible) {
    if (m_progress) m_progress->setVisible(visible);
}

void CBrivaneView::SetProgressRange(int lower, int upper) {
    if (!m_progress) return;
    m_progress->setRange(lower, upper);
    m_progress->setValue(lower);
}

void CBrivaneView::StepProgress() {
    if (m_progress) m_progress->setValue(std::min(m_progress->value() + m_progressStep, m_progress->maximum()));
}

void CBrivaneView::SetPaneText(std::u16string_view text) {
    if (m_pStatusBar) m_pStatusBar->SetPaneText(1, ToQString(text));
}

void CBrivaneView::SetMessage(std::u16string_view text) { m_frame->SetIdleMessage(ToQString(text)); }

void CBrivaneView::SetBannerText(std::u16string_view text) { m_banner->setText(ToQString(text)); }

void CBrivaneView::ShowBannerAt(int x, int y, int width, int height) {
    if (m_stationLayout) {
        const int bandTop = DialogUnits().Y(m_unitRow ? kUnitRow.formHeight : kFormRowsBottom);
        const BannerPlace place = BannerInBand(x, y, width, height, kBannerY, bandTop, this->height(), this->width());
        m_banner->setGeometry(place.x, place.y, place.width, place.height);
    } else {
        m_banner->setGeometry(x, y, width, height);
    }
    m_banner->lower();  // beneath the other controls, as placed at the bottom of the z-order
    m_banner->show();
}
