#pragma once
// A window over the test workspace with fake trust services in place, and what the cards' and the
// overview's tests do with it: the texts of a widget tree in order, a button by its shown text, and
// the one dialog the window owns, answered by one of its buttons.

#include "CardFakes.h"
#include "WindowTestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace VkzDesktopTest {

class CardWindowFixture : public WindowFixture {
protected:
    void OpenCardWindow() {
        OpenWindow();
        window_->SetElevationServices(elevation_);
        window_->SetSelfUpdateServices(selfUpdates_);
    }

    // A button's text as drawn: a single "&" marks a shortcut key and is not shown, "&&" shows one.
    static QString Shown(QString text) {
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    }
    // Whether the widget or one of its parents below `root` was hidden on purpose (a widget not yet
    // shown by its visible parent still counts).
    static bool Hidden(const QWidget* widget, const QWidget& root) {
        for (; widget != nullptr && widget != &root; widget = widget->parentWidget()) {
            if (widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden()) {
                return true;
            }
        }
        return false;
    }
    // The non-empty label texts, the button texts and the text views' texts below `root`, in tree order, leaving out
    // what is hidden (a render's old widgets wait hidden for their deletion).
    static std::vector<std::string> Texts(const QWidget& root) {
        std::vector<std::string> texts;
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            if (Hidden(widget, root)) {
                continue;
            }
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                texts.push_back(label->text().toStdString());
            } else if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->text().isEmpty()) {
                texts.push_back(Shown(button->text()).toStdString());
            } else if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) {
                texts.push_back(view->toPlainText().toStdString());
            }
        }
        return texts;
    }
    // The page host's widget: what the current page built.
    QWidget& Page() const { return *window_->PageHost().parentWidget(); }
    static QPushButton* ButtonOf(const QWidget& root, const std::string& text) {
        for (QPushButton* button : root.findChildren<QPushButton*>()) {
            if (!Hidden(button, root) && Shown(button->text()).toStdString() == text) {
                return button;
            }
        }
        return nullptr;
    }
    // The one visible dialog the window owns, once it is open; null when none opened.
    QDialog* OpenDialog() {
        QDialog* found = nullptr;
        PumpUntil([&] {
            found = nullptr;
            int visible = 0;
            for (QDialog* dialog : window_->findChildren<QDialog*>()) {
                if (dialog->isVisible()) {
                    found = dialog;
                    ++visible;
                }
            }
            return visible == 1;
        });
        return found;
    }
    // Answers the open dialog with its button of that text.
    void Answer(const std::string& button) {
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        QPushButton* target = ButtonOf(*dialog, button);
        ASSERT_NE(target, nullptr) << button;
        target->click();
        PumpUntil([&] { return window_->findChildren<QDialog*>().empty(); });
    }

    std::shared_ptr<FakeElevation> elevation_ = std::make_shared<FakeElevation>();
    std::shared_ptr<FakeSelfUpdates> selfUpdates_ = std::make_shared<FakeSelfUpdates>();
};

} // namespace VkzDesktopTest
