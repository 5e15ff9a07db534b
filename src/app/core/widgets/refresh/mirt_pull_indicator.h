#pragma once

#include <QtWidgets/QWidget>

class MirtSpinner;

// The round chip that follows a pull down from the top of a refreshable area: a ring that fills
// as the pull nears the threshold, then a turning ring while the refresh runs.
class MirtPullIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    // Where the chip rests while refreshing, below the area's top edge.
    static constexpr int kRestTop = 16;

    explicit MirtPullIndicator(QWidget* parent);

    // progress: 0 (hidden) to 1 (the threshold reached).
    void setPull(qreal progress);
    void setRefreshing(bool refreshing);
    qreal progress() const { return _progress; }
    // Centres the chip along the parent's top edge at the height the pull or refresh gives.
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    qreal _progress = 0;
    bool _refreshing = false;
    MirtSpinner* _spinner;
};
