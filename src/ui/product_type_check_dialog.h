#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "app/worker_thread.h"
#include "preflight/product_type_check.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class UiHandoff;

// Settings > Check Product Types...: every product type of the index with the verdict of
// its FTP check as it arrives. The checks run one after another on a worker; Stop ends
// the one under way and leaves the rest unchecked; Close (or Escape) lets the worker go
// at once. Ctrl+C copies the selected rows, or every row when none is selected.
class ProductTypeCheckDialog : public QDialog {
    Q_OBJECT

public:
    // One check, on the worker: the stop descriptor becomes readable on Stop or Close.
    using Check = std::function<ProductTypeCheckResult(const ProductTypeCheckInput&, int stopFd)>;

    // Reads the index and starts the checks. Without a check of the caller's, each run
    // checks the real servers (ProductTypeChecker, its default bounds).
    ProductTypeCheckDialog(const std::string& appName, ProfileFile file, QWidget* parent = nullptr,
                           Check check = {});
    ~ProductTypeCheckDialog() override;

    // What Ctrl+C copies: the rows' cells tab-separated, one row a line.
    QString copyText() const;
    // Stops the check under way; the rows not checked yet read "stopped".
    void stop();
    bool running() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void start(Check check);
    void showChecking(int row);
    void showResult(int row, const ProductTypeCheckResult& result);
    void showEnd(bool stopped);

    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    std::vector<ProductTypeCheckInput> m_inputs;
    int m_okCount = 0;
    int m_doneCount = 0;
    std::shared_ptr<UiHandoff> m_handoff;
    WorkerThread m_worker;
};

// Appends "Check Product Types..." to the Settings menu; it runs the dialog modally.
void AddProductTypeCheckItem(QMenu* settings, QWidget* parent, std::string appName);
