#pragma once

#include "capture/capture_run.h"
#include "upload/upload_target.h"

namespace picwell {

class TForm1;

// Camera page N's settings as its controls hold them, read when the station asks.
class PageControls final : public CapturePage {
public:
    PageControls(const TForm1& form, int page) : form_(form), page_(page) {}

    QString url() const override;
    bool turn180() const override;
    bool size_enabled(int k) const override;
    QString size_width(int k) const override;
    QString size_height(int k) const override;
    QString size_quality(int k) const override;
    QString size_name(int k) const override;
    bool size4_turn90() const override;
    QString folder() const override;
    bool hourly_copies() const override;
    bool yearly_copies() const override;
    bool timestamp_on() const override;
    bool caption_on() const override;
    QString caption() const override;
    int keep_days() const override;
    int min_free_mb() const override;
    int image_memory_mb() const override;
    QString cert_pin() const override;

private:
    QString text(const char* rest) const;
    bool ticked(const char* rest) const;
    QString size_control(int k, const char* rest) const;

    const TForm1& form_;
    int page_;
};

// FTP target N over its controls: pN_ftp_url, pN_ftp_id, pN_ftp_pass, pN_ftp_dir,
// pN_ftp_pasv, pN_ftp_delete and the page's folder pN_dir.
class FtpControls final : public FtpTargetSettings {
public:
    FtpControls(const TForm1& form, int n) : form_(form), n_(n) {}

    QString server() const override;
    QString user() const override;
    QString password() const override;
    QString remote_folder() const override;
    bool passive() const override;
    bool delete_sent() const override;
    QString local_folder() const override;
    FtpProtocol protocol() const override;
    bool verify() const override;
    QString pin() const override;
    QString key_file() const override;
    bool replace() const override;
    FtpCharset charset() const override;

private:
    QString text(const char* rest) const;

    const TForm1& form_;
    int n_;
};

}  // namespace picwell
