#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// What a discovery run delivered since the window last showed it: new device rows,
// their addresses for the scanning dialog, and message pane lines. The window applies
// a batch in one go (one model insert, one Total update, one pane append) at most
// once per period, so thousands of arrivals cost a handful of repaints while the
// window keeps painting normally in between.
class ArrivalBatch {
public:
    static constexpr std::int64_t kPeriodMs = 30;

    // Milliseconds from any fixed point; tests give their own.
    using Clock = std::function<std::int64_t()>;
    explicit ArrivalBatch(Clock clock);

    struct Taken {
        std::vector<QStringList> rows;  // the six texts of each new row, in arrival order
        QStringList discovered;         // addresses for the scanning dialog, same order
        QStringList paneLines;
        // Position in paneLines of the last line that asked to be selected, else -1.
        int selectPaneLine = -1;
        bool empty() const { return rows.empty() && paneLines.isEmpty(); }
    };

    void addRow(QStringList texts);
    void addDiscovered(QString address);
    void addPaneLine(QString line, bool select);

    int pendingRows() const { return static_cast<int>(m_pending.rows.size()); }
    bool empty() const { return m_pending.empty(); }

    // True when something waits and the last batch was taken a period ago or more.
    bool due() const;
    // Milliseconds until due() turns true for what waits now (0 when already due).
    std::int64_t msUntilDue() const;

    // Hands over what waits and starts a new period.
    Taken take();
    // Drops what waits (the list and the pane were emptied).
    void discard();

private:
    Clock m_clock;
    Taken m_pending;
    std::int64_t m_lastTaken;
};
