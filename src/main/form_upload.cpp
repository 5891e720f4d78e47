#include "main/form_upload.h"
#include "main/tform1.h"

namespace picwell {

void TForm1::ftp_filelist(int target)
{
    (void)target;
}

void TForm1::up_ftp(int target, std::function<void()> on_end)
{
    (void)target;
    if (on_end) {
        on_end();
    }
}

void TForm1::ftp_testClick(int target)
{
    add_log(QStringLiteral("[%1]FTP テストボタン").arg(target));
    up_ftp(target);
}

void TForm1::abandon_uploads() {}

}  // namespace picwell
