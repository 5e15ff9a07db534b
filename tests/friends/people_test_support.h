#pragma once

// Clicks on keyed elements, painted rows included: a painted key of a scroll area is clicked on
// its viewport, where the list takes the mouse.
#include "core/widgets/key_finder.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractScrollArea>

#include <gtest/gtest.h>

inline void peopleClick(const QString& key) {
    const auto hit = mirtFindKey(key);
    ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys().join(u' ').toStdString();
    auto* area = qobject_cast<QAbstractScrollArea*>(hit.widget.data());
    if (hit.painted && area) {
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, hit.center() - area->viewport()->pos());
    } else {
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    }
}

// A shown text without the isolation marks that keep server text from turning its neighbours.
inline QString peoplePlain(QString text) {
    return text.remove(QChar(0x2068)).remove(QChar(0x2069));
}
