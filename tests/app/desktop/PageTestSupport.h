#pragma once
// Reading the window's pages and driving its modal dialogs in tests: a page's texts in widget order,
// the one dialog the window shows, buttons by their shown text, and closing a dialog by a button,
// Escape or the frame.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VkzDesktopTest {

// A button's text as drawn: a single "&" marks a shortcut key and is not shown, "&&" shows one.
inline QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// The page's texts in widget order: labels, buttons and check boxes by their shown text, a text box
// by its placeholder in brackets. Widgets of earlier renders are gone first.
inline std::vector<std::string> PageTexts(VKZ::UpdateManager::MainWindow& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<std::string> texts;
    for (QWidget* widget : window.PageHost().parentWidget()->findChildren<QWidget*>()) {
        if (auto* box = qobject_cast<QLineEdit*>(widget)) {
            texts.push_back("[" + box->placeholderText().toStdString() + "]");
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts.push_back(Shown(button->text()).toStdString());
        }
    }
    return texts;
}

// The one visible dialog the owner has, once there is exactly one (null when none came in time).
inline QDialog* OpenDialogOf(QWidget& owner, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDialog* found = nullptr;
    VkzTest::WaitUntil(
        [&] {
            QApplication::processEvents();
            found = nullptr;
            int visible = 0;
            for (QDialog* dialog : owner.findChildren<QDialog*>()) {
                if (dialog->isVisible()) {
                    found = dialog;
                    ++visible;
                }
            }
            return visible == 1;
        },
        limit);
    return found;
}

// The first push button under `root` showing `text` (one of a page that went is hidden and skipped);
// null when there is none.
inline QPushButton* ButtonOf(const QWidget& root, const QString& text) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (Shown(button->text()) == text && button->isVisibleTo(const_cast<QWidget*>(&root))) {
            return button;
        }
    }
    return nullptr;
}

enum class Close { Confirm, Cancel, Escape, Frame };

// Runs the work in a nested event loop of its own, as the program's events run in its loop.
inline void InLoop(const std::function<void()>& work) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        work();
        loop.quit();
    });
    loop.exec();
}

// Closes the dialog the way the case says: one of its two buttons, Escape or the frame.
inline void CloseBy(QDialog& dialog, Close close, const QString& confirm, const QString& cancel) {
    InLoop([&] {
        switch (close) {
        case Close::Confirm:
        case Close::Cancel:
            if (QPushButton* button = ButtonOf(dialog, close == Close::Confirm ? confirm : cancel)) {
                button->click();
            } else {
                ADD_FAILURE() << "no button " << (close == Close::Confirm ? confirm : cancel).toStdString();
            }
            break;
        case Close::Escape: {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &press);
            break;
        }
        case Close::Frame: dialog.close(); break;
        }
    });
}

} // namespace VkzDesktopTest
