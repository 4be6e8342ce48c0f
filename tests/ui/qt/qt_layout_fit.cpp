// The window on a small screen: the standard and advanced layouts, in English and in Chinese,
// during a run, placed as the window places itself on the screen the platform gives (run it on
// the offscreen platform with a screen of 1366x768 at 100 %, or 1920x1080 with QT_SCALE_FACTOR
// 2), saved as PNG files in FOLDER, and checked: every visible control lies inside the screen's
// available area and inside the window, and no control is squeezed below its least size.
//   rk_qt_layout_fit FOLDER
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdio>
#include <string>

#include "config/config_info.h"
#include "tests/ui/qt/qt_rig.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& shot, const QString& what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL %s: %s\n", shot.c_str(), qPrintable(what));
        ++g_failures;
    }
}

QString Rect(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void Shoot(const QString& folder, RkDialogLayout layout, std::uint16_t lang, const char* name) {
    RkQtRig rig(layout, "", lang);
    rig.Open();
    rig.view->SetText(RkDlgCtl::kCurrentVersion, "1.02.0003");
    rig.view->SetText(RkDlgCtl::kUpgradeVersion, "2.04.0011");
    if (layout == RkDialogLayout::kAdvanced) {
        RkShowFoundPlayerPanel(rig);
        std::string sdk;
        rig.config.GetSdkString(&sdk);
        rig.view->SetText(1064, sdk);  // the longest value the panel shows
    }
    const QScreen* screen = rig.view->screen();
    const QRect available = screen->availableGeometry();
    const std::string shot =
        std::string(name) + "@" + std::to_string(qRound(screen->devicePixelRatio() * 100)) + "%";
    rig.engine.onUpdate = [&] {
        CRkProgress& p = *rig.engine.Progress();
        p.SetTotalSteps(6);
        p.SetStatus(kStatusWriteDriveBase + 1, 4);
        p.SetTransferSize(3 << 20);
        rig.clock.SleepMs(1500);
        p.Transferred(1 << 20);
        RkQtRig::Settle();
        const QRect frame = rig.view->frameGeometry();
        Check(available.contains(frame), shot,
              QStringLiteral("window %1 outside the screen %2").arg(Rect(frame), Rect(available)));
        // The details panel scrolls where the screen is too small for it: its controls need
        // only be inside the panel, and the panel's scroll reach all of it.
        const QWidget* panel = rig.view->findChild<QWidget*>(QStringLiteral("detailsPanel"));
        if (const auto* scroll =
                rig.view->findChild<QScrollArea*>(QStringLiteral("detailsScroll"))) {
            const int hidden = panel->height() - scroll->viewport()->height();
            Check(scroll->verticalScrollBar()->maximum() >= hidden, shot,
                  QStringLiteral("the details panel hides %1 px beyond its scroll").arg(hidden));
            if (hidden > 0) {
                // Only where the screen has no more room for the window.
                Check(frame.height() >= available.height(), shot,
                      QStringLiteral("the panel scrolls by %1 px in a window of %2 on %3")
                          .arg(hidden)
                          .arg(Rect(frame), Rect(available)));
                std::printf("%s: the details panel scrolls by %d px\n", shot.c_str(), hidden);
            }
        }
        const QList<QWidget*> children = rig.view->findChildren<QWidget*>();
        int checked = 0;
        for (const QWidget* w : children) {
            if (!w->isVisibleTo(rig.view) || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_"))) {
                continue;
            }
            if (panel != nullptr && panel->isAncestorOf(w)) {
                const QRect inPanel(w->mapTo(panel, QPoint(0, 0)), w->size());
                Check(panel->rect().contains(inPanel), shot,
                      QStringLiteral("control %1 outside the details panel").arg(w->objectName()));
                ++checked;
                continue;
            }
            const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
            const QRect inWindow(w->mapTo(rig.view, QPoint(0, 0)), w->size());
            Check(available.contains(global), shot,
                  QStringLiteral("control %1 at %2 outside the screen %3")
                      .arg(w->objectName(), Rect(global), Rect(available)));
            Check(rig.view->rect().contains(inWindow), shot,
                  QStringLiteral("control %1 at %2 outside the window %3")
                      .arg(w->objectName(), Rect(inWindow), Rect(rig.view->rect())));
            // Texts are not cut: a label or button keeps at least the width its text needs.
            const QSize least = w->minimumSizeHint();
            if (qobject_cast<const QLabel*>(w) != nullptr ||
                qobject_cast<const QAbstractButton*>(w) != nullptr) {
                Check(!least.isValid() || w->width() >= least.width(), shot,
                      QStringLiteral("control %1 squeezed to %2 under %3")
                          .arg(w->objectName())
                          .arg(w->width())
                          .arg(least.width()));
            }
            ++checked;
        }
        Check(checked > 10, shot, QStringLiteral("only %1 controls checked").arg(checked));
        for (const int id : {RkDlgCtl::kClose, RkDlgCtl::kStart, RkDlgCtl::kTaskBar,
                             RkDlgCtl::kProgressDetail, RkDlgCtl::kStatus}) {
            const QWidget* w = rig.view->Control(id);
            Check(w != nullptr && w->isVisibleTo(rig.view), shot,
                  QStringLiteral("control %1 not shown").arg(id));
        }
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(shot) + ".png";
        Check(rig.view->grab().save(path), shot, QStringLiteral("cannot write ") + path);
        std::printf("%s: window %s on %s, %d controls inside\n", qPrintable(path),
                    qPrintable(Rect(frame)), qPrintable(Rect(available)), checked);
    };
    rig.dlg->OnStart();
    Check(rig.engine.Updates().size() == 1, shot, QStringLiteral("no run"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rk_qt_layout_fit FOLDER\n");
        return 2;
    }
    RkTestApplication();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    Shoot(folder, RkDialogLayout::kStandard, 0x0409, "standard-en");
    Shoot(folder, RkDialogLayout::kAdvanced, 0x0409, "advanced-en");
    Shoot(folder, RkDialogLayout::kStandard, 0x0804, "standard-zh");
    Shoot(folder, RkDialogLayout::kAdvanced, 0x0804, "advanced-zh");
    std::printf("%s\n", g_failures == 0 ? "PASS" : "FAIL");
    return g_failures == 0 ? 0 : 1;
}
