#include "main/form_capture.h"
#include "main/tform1.h"

namespace picwell {

void TForm1::Timer1Timer(const QDateTime& now)
{
    (void)now;
}

void TForm1::GetJpeg(int page, std::function<void()> on_end)
{
    (void)page;
    if (on_end) {
        on_end();
    }
}

bool TForm1::capture_in_progress(int page) const
{
    (void)page;
    return false;
}

void TForm1::testbuttonClick(int page)
{
    add_log(QStringLiteral("[%1]テストボタン(取得)").arg(page));
    GetJpeg(page);
}

void TForm1::abandon_captures() {}

}  // namespace picwell
