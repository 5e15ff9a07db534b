#pragma once

#include <QtWidgets/QWidget>

class QLabel;

// Stands in for a page of a subsystem not built yet: a plain page named after the page it
// replaces (its objectName), showing that name and the arguments it was opened with.
class MirtPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit MirtPlaceholderPage(const QString& pageName, QWidget* parent = nullptr);

protected:
    // Shows a line of the arguments under the page's name.
    void setDetail(const QString& detail);

private:
    QLabel* _detail = nullptr;
};
