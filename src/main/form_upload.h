#pragma once

#include "upload/upload_target.h"

#include <array>
#include <functional>
#include <memory>

namespace picwell {

class FtpUpload;
class TForm1;

// The window's side of the upload lists and the upload runs of src/upload: reads
// the FTP controls of a target at the moment a run needs them and holds the runs.
class UploadRunner {
public:
    explicit UploadRunner(TForm1& form);
    ~UploadRunner();
    UploadRunner(const UploadRunner&) = delete;
    UploadRunner& operator=(const UploadRunner&) = delete;

    void start(int target, std::function<void()> on_end);
    void abandon_all();

private:
    // One FTP target over its controls: pN_ftp_url, pN_ftp_id, pN_ftp_pass,
    // pN_ftp_dir, pN_ftp_pasv, pN_ftp_delete, pN_dir and the list pN_ftp_filelist.
    class FormTarget final : public UploadTarget {
    public:
        FormTarget(TForm1& form, int n) : form_(form), n_(n) {}
        QString server() const override;
        QString user() const override;
        QString password() const override;
        QString remote_folder() const override;
        bool passive() const override;
        bool delete_sent() const override;
        QString local_folder() const override;
        void rebuild_list() override;
        int list_size() const override;
        QString list_entry(int index) const override;

    private:
        QString text(const char* rest) const;
        TForm1& form_;
        int n_;
    };

    FtpUpload& run(int target);

    TForm1& form_;
    std::array<std::unique_ptr<FormTarget>, 3> targets_;
    std::array<std::unique_ptr<FtpUpload>, 3> runs_;
};

}  // namespace picwell
