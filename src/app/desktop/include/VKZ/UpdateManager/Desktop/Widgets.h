#pragma once
// The building blocks the pages need and Qt Widgets lacks: a flow layout, an expander, an on/off
// switch, an up-down number field that may stay empty and a combo box that starts without a selection. The
// factories give a control its state before they connect the handler, so a render never fires it;
// only the user's change does. UI thread only.

#include <QAbstractButton>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QFrame;
class QToolButton;

namespace VKZ::UpdateManager {

// Places its items left to right and wraps to a new line where the width ends; height follows width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 12, int verticalSpacing = 12);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measuring unless `apply`); returns the height used.
    int Arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
};

// A header button that shows or hides its content (in a frame of its own); collapsed unless told
// otherwise.
class Expander : public QWidget {
    Q_OBJECT

public:
    Expander(std::string_view header, QWidget* content, bool expanded = false, QWidget* parent = nullptr);

    bool IsExpanded() const;
    // Shows or hides the content; tells Toggled only on a change.
    void SetExpanded(bool expanded);
    QToolButton& Header() const { return *header_; }
    QWidget& Content() const { return *content_; }

Q_SIGNALS:
    void Toggled(bool expanded);

private:
    QToolButton* header_;
    QWidget* content_;
    // Holds the content in the brand's content colours; shown while open.
    QFrame* frame_;
};

// An on/off switch reading "An" or "Aus" beside its track; a checkable button underneath.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(bool on = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A whole-number up-down field that keeps its value within its bounds (the arrow keys and the wheel
// step by `step`); it may be cleared, and an empty field counts as the default. A number typed below the
// minimum becomes the minimum once editing ends, one above the maximum is refused while typing, so
// the value it reports is always the one it shows after editing. The wheel changes it only while it
// has the focus, so scrolling a page over it changes nothing.
class OptionalNumberBox : public QSpinBox {
    Q_OBJECT

public:
    OptionalNumberBox(int defaultValue, int minimum, int maximum, int step = 1, QWidget* parent = nullptr);

    // The number shown, or the default while the field is empty.
    int Value() const { return value(); }
    // Shows the number (held within the bounds), or clears the field for none.
    void SetValue(std::optional<int> value);

protected:
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int default_;
};

namespace Widgets {

// A combo box with the items and no selection; the placeholder shows until the user picks one.
QComboBox* PlaceholderComboBox(const std::vector<std::string>& items, std::string_view placeholder);
// A check box with the translated text in its state; `changed` hears only later changes.
QCheckBox* CheckBox(std::string_view text, bool checked, std::function<void(bool)> changed);
// A switch in its state; `changed` hears only later changes.
ToggleSwitch* Switch(bool on, std::function<void(bool)> changed);

} // namespace Widgets

} // namespace VKZ::UpdateManager
