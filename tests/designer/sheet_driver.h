#pragma once
// Driving the property sheet's value cells as a user does.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <string>

#include "dialog_driver.h"

namespace quelvan::test {

// Replaces a cell's text by typing, then Enter.
inline void TypeInCell(QWidget* Cell, const std::string& Text) {
    TypeInto(Cell, Text);
    if (auto* combo = qobject_cast<QComboBox*>(Cell)) Cell = combo->lineEdit();
    QTest::keyClick(Cell, Qt::Key_Return);
}

// Opens a cell's drop-down list and clicks the entry Text.
inline void ChooseInCell(QComboBox& Combo, const std::string& Text) {
    Combo.showPopup();
    const int index = Combo.findText(QString::fromStdString(Text));
    ASSERT_GE(index, 0) << Text << " is not offered in " << Combo.objectName().toStdString();
    QAbstractItemView* view = Combo.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(view->model()->index(index, 0)).center());
}

}  // namespace quelvan::test
