#pragma once

// The small site of the status page's server: every page has the same header (program,
// host, navigation) and the same inline stylesheet, readable on a phone's screen, with
// no resource from elsewhere (the box may be offline).

#include <QByteArray>
#include <QString>

namespace picwell {

enum class SiteSection { status, settings };

struct SitePage {
    QString title; // shown after "Picwell " in the window's title
    SiteSection section = SiteSection::status;
    QString body;            // HTML inside <main>
    int refresh_seconds = 0; // 0: the page does not reload itself
    QString refresh_to = {}; // the path the reload goes to; empty: this page
};

// The whole page, UTF-8.
QByteArray site_page_html(const SitePage& page);

} // namespace picwell
