#pragma once

// Root passes every permission check, so a test of a refused read or write would prove
// nothing when run as root. While a PlainUser lives, the calling thread works without the
// powers to override file permissions (dropped from its effective set only, so they come
// back); for any other user it does nothing.

#include <initializer_list>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class PlainUser {
public:
    PlainUser()
    {
        if (::geteuid() != 0 || !get(saved_)) {
            return;
        }
        Caps reduced = saved_;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            reduced.data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        active_ = set(reduced);
    }
    ~PlainUser()
    {
        if (active_) {
            set(saved_);
        }
    }
    PlainUser(const PlainUser&) = delete;
    PlainUser& operator=(const PlainUser&) = delete;

private:
    struct Caps {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    };
    static bool get(Caps& caps) { return ::syscall(SYS_capget, &caps.header, caps.data) == 0; }
    static bool set(Caps& caps) { return ::syscall(SYS_capset, &caps.header, caps.data) == 0; }

    Caps saved_;
    bool active_ = false;
};
