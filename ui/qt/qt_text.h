// Small conversions between the dialog logic's UTF-8 texts and Qt's strings, and the thread test
// every part of the window uses.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <string>
#include <string_view>

#include "ui/presenter/catalogue_text.h"

inline QString RkQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string RkUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A text of the catalogue in the user's language; `english` without it.
inline QString RkQtCatalogueText(CRkResource* resource, int stringId, const char* english) {
    const std::string text = RkCatalogueText(resource, stringId);
    return text.empty() ? QString::fromUtf8(english) : RkQt(text);
}

// True on the thread that runs the application's event loop.
inline bool RkOnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
