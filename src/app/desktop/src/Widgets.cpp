/*
 * Provides a layout that wraps its items into lines, a collapsible section, an on/off switch, a
 * number field that may be empty, and small factories for common inputs. The layout measures and
 * places items with the same routine, so the height it reports matches what it later applies. The
 * section and the switch keep their state in a button's checked flag and refresh their looks from
 * its toggled signal. The factories return widgets without a parent, so the caller has to place or
 * delete them.
 */
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "UiText.h"

#include "Lumapak/Core/Tools/Translate.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <QCheckBox>
#include <QFrame>
#include <QIntValidator>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace VKZ::UpdateManager {

namespace {

using Ui::Text;

} // namespace

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items until takeAt hands one out.
FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    // An index out of range must give null, because Qt walks a layout by counting up until it gets
    // null.
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    // Removed but not deleted: the caller owns the item from here on.
    items_.erase(items_.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

// A dry run: no item is moved, only the height is computed.
int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        // The widest and the tallest item set the minimum, not their sum, since items can wrap.
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

// Example without margins, width 100, spacing 10 and 5, three items of 40 by 20: they start at x =
// 0 and 50, the third would end at 140 and wraps to y = 25, and the result is 45.
int FlowLayout::Arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            // Hidden items take neither room nor spacing.
            continue;
        }
        const QSize hint = item->sizeHint();
        // A line's first item stays on it even when it is wider than the area.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + verticalSpacing_;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + horizontalSpacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins margins = contentsMargins();
    // The top margin is already in y, which started below it, so only the bottom one is added.
    return y + lineHeight - rect.y() + margins.bottom();
}

Expander::Expander(std::string_view header, QWidget* content, bool expanded, QWidget* parent)
    : QWidget(parent), header_(new QToolButton), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Doubled, so an ampersand in the header is shown instead of marking a shortcut key.
    header_->setText(Ui::ShownLiterally(Text(header)));
    // The brand's style sheet colours the header and the frame around the content by these names.
    header_->setObjectName(QStringLiteral("ExpanderHeader"));
    header_->setCheckable(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Set before the signal is connected, so construction emits no Toggled; arrow and frame
    // visibility are therefore set by hand.
    header_->setChecked(expanded);
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    frame_ = new QFrame;
    frame_->setObjectName(QStringLiteral("ExpanderContent"));
    auto* inner = new QVBoxLayout(frame_);
    inner->setContentsMargins(12, 12, 12, 12);
    // The layout makes the frame the parent of the content, which is deleted with it.
    inner->addWidget(content_);
    frame_->setVisible(expanded);
    layout->addWidget(header_);
    layout->addWidget(frame_);
    // Clicks and SetExpanded both arrive here, so arrow, frame and signal stay in step.
    QObject::connect(header_, &QToolButton::toggled, this, [this](bool on) {
        header_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        frame_->setVisible(on);
        Q_EMIT Toggled(on);
    });
}

bool Expander::IsExpanded() const { return header_->isChecked(); }

// Setting the state it already has emits nothing.
void Expander::SetExpanded(bool expanded) { header_->setChecked(expanded); }

ToggleSwitch::ToggleSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    // The handler below is not connected yet, so the first text is set here.
    setText(Text(on ? "An" : "Aus"));
    QObject::connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        setText(Text(checked ? "An" : "Aus"));
        update();
    });
}

QSize ToggleSwitch::sizeHint() const {
    // Room for the longer of both texts, so the switch keeps its width when it flips.
    const int textWidth =
        std::max(fontMetrics().horizontalAdvance(Text("An")), fontMetrics().horizontalAdvance(Text("Aus")));
    // 44 for the track and 8 for the gap; paintEvent starts the text at the same 52.
    return {44 + 8 + textWidth, std::max(24, fontMetrics().height())};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel start puts the one-pixel outline on whole pixels, so the track fills 44 by
    // 22.
    const QRectF track(0.5, (height() - 22) / 2.0, 43, 21);
    const bool on = isChecked();
    painter.setPen(QPen(VkzBrand::Color(on ? "#29ABE2" : "#22364A"), 1));
    painter.setBrush(VkzBrand::Color(on ? "#29ABE2" : "#101E2E"));
    painter.drawRoundedRect(track, 10.5, 10.5);
    const double knob = 15;
    // The knob keeps 3 from the track's end: its left edge is at 25.5 when on and at 3.5 when off.
    const double knobX = on ? track.right() - knob - 3 : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(VkzBrand::Color(on ? "#EFF7FC" : "#7F9CB4"));
    painter.drawEllipse(QRectF(knobX, track.center().y() - knob / 2, knob, knob));
    painter.setPen(VkzBrand::Color(isEnabled() ? "#EFF7FC" : "#7F9CB4"));
    painter.drawText(QRect(52, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

OptionalNumberBox::OptionalNumberBox(int defaultValue, int minimum, int maximum, int step, QWidget* parent)
    : QSpinBox(parent), default_(std::clamp(defaultValue, minimum, maximum)) {
    setRange(minimum, maximum);
    setSingleStep(step);
    setValue(default_);
    // StrongFocus leaves out focus by wheel, which the check in wheelEvent relies on.
    setFocusPolicy(Qt::StrongFocus);
    // Drawn as the other text boxes are; the arrow keys and the wheel still step.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

void OptionalNumberBox::SetValue(std::optional<int> value) {
    if (value) {
        setValue(*value);
    } else {
        // The default goes in before the text is cleared, so value() gives the default while the
        // field looks empty.
        setValue(default_);
        lineEdit()->clear();
    }
}

QValidator::State OptionalNumberBox::validate(QString& input, int& position) const {
    // Blank text has to be acceptable, or the spin box would put a number back when editing ends.
    return input.trimmed().isEmpty() ? QValidator::Acceptable : QSpinBox::validate(input, position);
}

void OptionalNumberBox::fixup(QString& input) const {
    // Too small a number (also "0") ends at the minimum instead of the value before it.
    bool ok = false;
    // Parsed as 64 bits, so a number too large for an int can still be clamped; text that is no
    // number is left alone.
    const qlonglong typed = locale().toLongLong(input.trimmed(), &ok);
    if (ok) {
        input = locale().toString(std::clamp<qlonglong>(typed, minimum(), maximum()));
    }
}

int OptionalNumberBox::valueFromText(const QString& text) const {
    return text.trimmed().isEmpty() ? default_ : QSpinBox::valueFromText(text);
}

void OptionalNumberBox::wheelEvent(QWheelEvent* event) {
    // An ignored event goes on to the parent, so scrolling a page over the field does not change
    // its value.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSpinBox::wheelEvent(event);
}

namespace Widgets {

QComboBox* PlaceholderComboBox(const std::vector<std::string>& items, std::string_view placeholder) {
    auto* box = new QComboBox;
    for (const std::string& item : items) {
        box->addItem(QString::fromStdString(item));
    }
    box->setPlaceholderText(Text(placeholder));
    // Adding the first item selects it; -1 undoes that so the placeholder shows.
    box->setCurrentIndex(-1);
    return box;
}

QCheckBox* CheckBox(std::string_view text, bool checked, std::function<void(bool)> changed) {
    auto* box = new QCheckBox(Text(text));
    // Set before connecting, so the callback hears of later changes and not of the initial state.
    // The callback must not be empty, since calling an empty std::function throws.
    box->setChecked(checked);
    QObject::connect(box, &QCheckBox::toggled, box, [changed = std::move(changed)](bool on) { changed(on); });
    return box;
}

ToggleSwitch* Switch(bool on, std::function<void(bool)> changed) {
    auto* toggle = new ToggleSwitch(on);
    // The constructor has already set the initial state, so it is not reported; here too the
    // callback must not be empty.
    QObject::connect(toggle, &ToggleSwitch::toggled, toggle,
                     [changed = std::move(changed)](bool value) { changed(value); });
    return toggle;
}

} // namespace Widgets

} // namespace VKZ::UpdateManager
