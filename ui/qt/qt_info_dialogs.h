// The two small dialogs of the window: the firmware version dialog (the current and the upgrade
// versions of every firmware component, in two lists) and the About box.
#pragma once

#include <QDialog>
#include <span>
#include <string>
#include <utility>

#include "ui/presenter/about_texts.h"
#include "ui/presenter/details.h"
#include "ui/presenter/details_display.h"

class CRkResource;
class QTreeWidget;

// The version dialog's texts, in the user's language (the application loads them: caption 3154,
// groups 3148 and 3151, OK 3155, columns 1161, 1162 and 1163).
struct RkQtVersionTexts {
    std::string caption = "Firmware Version Details";
    std::string currentGroup = "Current Version";
    std::string upgradeGroup = "Upgrade Version";
    std::string ok = "OK";
    std::string description = "Description";
    std::string version = "Version";
    std::string fileName = "Filename";
};

// The texts in the user's language; a text that cannot be loaded keeps its English default.
RkQtVersionTexts RkQtLoadVersionTexts(CRkResource& resource);

class CRkQtVersionDialog final : public QDialog {
public:
    CRkQtVersionDialog(const RkQtVersionTexts& texts, std::span<const RkVersionRow> rows,
                       QWidget* parent = nullptr);
    QTreeWidget* CurrentList() const { return m_current; }  // 1052
    QTreeWidget* UpgradeList() const { return m_upgrade; }  // 1053

protected:
    // The columns follow the lists' visible width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SizeColumns();

    RkQtVersionTexts m_texts;
    QTreeWidget* m_current = nullptr;
    QTreeWidget* m_upgrade = nullptr;
};

// Runs the version dialog modally over `parent` (on the UI thread; from another thread the call
// waits until the user closed it).
void RkQtShowVersionDialog(const RkQtVersionTexts& texts, std::span<const RkVersionRow> rows,
                           QWidget* parent);

// The version dialog as the details display opens it (Show details): modal over the window, in
// the texts given at construction.
class CRkQtVersionDialogOpener final : public IRkVersionDialog {
public:
    CRkQtVersionDialogOpener(RkQtVersionTexts texts, QWidget* parent)
        : m_texts(std::move(texts)), m_parent(parent) {}
    void ShowVersionRows(std::span<const RkVersionRow> rows) override;

private:
    RkQtVersionTexts m_texts;
    QWidget* m_parent;
};

class CRkQtAboutBox final : public QDialog {
public:
    CRkQtAboutBox(const RkAboutTexts& texts, QWidget* parent = nullptr);
};
