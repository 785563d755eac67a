#pragma once

#include <QString>
#include <QtGlobal>

class AppLocale;

/// Helpers on QString: sizes with localized units, padded numbers, and the
/// light markup of the release notes.
namespace StringHelpers {

/// "1000 B", "2 KB", "5.0 MB", "2 GB". The unit names come from the locale
/// (or are English without one) and are fixed by the first call of the process.
QString FormatSize(const quint64& size, const AppLocale* locale);

/// The decimal text of number with "0" in front up to width characters.
QString numberWithFill(int number, int width);

/// Turns release-note text into rich text: the text is HTML-escaped first, so
/// the only markup is what the light syntax makes of it: line feeds become
/// <br>, [label](address) a link (web and relative addresses only), and
/// **text** bold.
void processMarkdownToHtml(QString& text);

} // namespace StringHelpers
