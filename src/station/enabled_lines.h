#pragma once

#include <QStringList>

namespace picwell {

struct Settings;

// What the settings turn on, one log line per enabled camera page and FTP target, as the
// service says it at its start and after each reload:
//   "[1]カメラ: http://cam/still.jpg 基準秒 10 → /srv/cam1 (サイズ 1,2)"
//   "[1]FTP: FTPS ftp.example.net /www/cam (画像取得直後)" or "(5分毎)"
// and "有効なカメラがありません" when no camera page is on. The camera's credentials never
// appear.
QStringList enabled_lines(const Settings& settings);

} // namespace picwell
