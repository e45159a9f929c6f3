#include "services/single_instance/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::services::single_instance {

InstanceLock::~InstanceLock() {
    if (listener_) {  // without a listener we never bound, so the file (if any) is not ours
        const dev_t device = listener_->file_device();
        const ino_t inode = listener_->file_inode();
        listener_.reset();
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device &&
            st.st_ino == inode)
            ::unlink(path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace velmora::services::single_instance
