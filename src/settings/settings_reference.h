#pragma once

// The settings reference: every value of the settings table with its default, what it
// may be and what it does, made from the table itself so that it cannot fall behind.

#include <QString>

namespace picwell {

// Every value, two lines each: "PAGE1_FTP.PROTOCOL=0  [0=FTP, 1=FTPS (明示的TLS), 2=SFTP]"
// (the file's line with its default, then what it may be) and, indented, its caption and
// what it does.
QString settings_reference_text();

// The same as Markdown tables, one per section, the sections of camera pages and FTP
// targets folded into one ("[PAGEn]", n = 1～5) with the defaults that differ listed per n.
QString settings_reference_markdown();

}  // namespace picwell
