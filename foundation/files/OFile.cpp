/*
 * Wraps one POSIX file descriptor. Opening with create writes into a uniquely named temporary file
 * beside the target, after resolving links. Close then syncs the data, closes the descriptor and
 * renames the temporary file over the target only when no Write failed and every step succeeded;
 * otherwise Discard removes it. Opening without create takes an existing regular file, read-write
 * when allowed, else read-only. Write leaves m_failed and m_error for Close and LastError to read;
 * the positioning calls map onto lseek and the size calls onto fstat.
 */
#include "OFile.h"

#include "cqlmString.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name in the target's folder that no other writer of this process uses.
std::string WorkingName(const std::string& target, int attempt) {
    // Each name carries the process id and a shared counter. For target "a.cfg", pid 412, counter
    // 3 and attempt 0, the name is "a.cfg.tmp412-3".
    static std::atomic<unsigned> serial{0};
    std::string name = target;
    name += ".tmp";
    name += std::to_string(static_cast<long>(getpid()));
    name += '-';
    name += std::to_string(serial.fetch_add(1) + static_cast<unsigned>(attempt));
    return name;
}

} // namespace

// Destroying the object completes or discards a created file exactly as an explicit Close would.
OFile::~OFile() {
    Close();
}

// After a successful rename m_workingPath is already empty, so the new file is not unlinked.
// Clearing both paths returns the object to the plain-file state.
void OFile::Discard() {
    if (!m_workingPath.empty())
        unlink(m_workingPath.c_str());
    m_workingPath.clear();
    m_finalPath.clear();
}

bool OFile::Open(const cqlmString& path, bool create, bool writable) {
    // Closing first lets a pending created file finish before its state is reset.
    Close();
    m_readOnly = false;
    m_failed = false;
    m_error = 0;
    const std::string native = path.ToUtf8();
    if (native.empty()) {
        m_error = ENOENT;
        return false;
    }

    if (create) {
        std::string target = native;
        struct stat st {};
        mode_t mode = 0666;
        bool keepMode = false;
        // An existing name must be an owner-writable regular file: a folder gives EISDIR, a
        // write-protected regular file EACCES, anything else EINVAL.
        if (stat(native.c_str(), &st) == 0) {
            // A write-protected file (no owner write permission) is not replaced,
            // just as it could not be truncated.
            if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
                m_error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : EINVAL;
                return false;
            }
            // Replace what a link points to, not the link itself.
            if (char* real = realpath(native.c_str(), nullptr)) {
                target = real;
                free(real);
            }
            // Permission bits, including the setuid, setgid and sticky bits, are restored later
            // with fchmod, because open's 0666 passes through the umask.
            mode = st.st_mode & 07777;
            keepMode = true;
        }
        // O_EXCL guarantees a fresh file. EEXIST moves on to the next name; any other errno ends
        // the open.
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            const std::string working = WorkingName(target, attempt);
            m_fd = open(working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0)
                m_workingPath = working;
            else if (errno != EEXIST) {
                m_error = errno;
                return false;
            }
        }
        // All 16 names were taken.
        if (m_fd < 0) {
            m_error = EEXIST;
            return false;
        }
        if (keepMode)
            fchmod(m_fd, mode);
        // A non-empty m_finalPath is what makes Close take the replace path.
        m_finalPath = target;
        return true;
    }

    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
        m_error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Non-blocking, so that a pipe put in the file's place cannot hang the open;
    // what was opened must still be a regular file.
    if (writable && (st.st_mode & S_IWUSR) != 0)
        m_fd = open(native.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        m_fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        m_readOnly = true;
    }
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    // The file is checked again through the opened descriptor, because the name may now point at
    // something else.
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = EINVAL;
        close(m_fd);
        m_fd = -1;
        return false;
    }
    // O_NONBLOCK is cleared once the file is known to be regular, so later reads and writes block
    // normally.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool OFile::Close() {
    if (m_fd < 0)
        return true;
    bool ok = true;
    // ok starts as !m_failed. fdatasync and rename run only while ok holds, close always runs, and
    // m_error keeps the first call that failed.
    if (!m_finalPath.empty()) {
        ok = !m_failed;
        if (ok && fdatasync(m_fd) != 0) {
            m_error = errno;
            ok = false;
        }
        if (close(m_fd) != 0 && ok) {
            m_error = errno;
            ok = false;
        }
        m_fd = -1;
        // A successful rename clears m_workingPath so that Discard leaves the new file in place.
        if (ok && rename(m_workingPath.c_str(), m_finalPath.c_str()) == 0)
            m_workingPath.clear();
        else if (ok) {
            m_error = errno;
            ok = false;
        }
        Discard();
    } else {
        // A plain handle ignores the result of close and reports true.
        close(m_fd);
        m_fd = -1;
    }
    m_failed = false;
    return ok;
}

// Retries on EINTR and stops with true at end of file. For count 100 with 30 bytes left: 30, then
// 0, giving done 30. Read never sets m_error.
bool OFile::Read(void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    bool ok = m_fd >= 0;
    while (ok && total < count) {
        const ssize_t n = read(m_fd, static_cast<char*>(buffer) + total, count - total);
        if (n > 0)
            total += static_cast<uint32_t>(n);
        else if (n == 0)
            break; // end of file
        else if (errno != EINTR)
            ok = false;
    }
    if (done != nullptr)
        *done = total;
    return ok;
}

// A write that returns 0 is recorded as ENOSPC. A closed or read-only handle gets EBADF only when
// m_error is still 0.
bool OFile::Write(const void* data, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    bool ok = m_fd >= 0 && !m_readOnly;
    while (ok && total < count) {
        const ssize_t n = write(m_fd, static_cast<const char*>(data) + total, count - total);
        if (n > 0)
            total += static_cast<uint32_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            m_error = n < 0 ? errno : ENOSPC; // no byte taken: the device is full
            ok = false;
        }
    }
    if (done != nullptr)
        *done = total;
    if (!ok && m_error == 0)
        m_error = EBADF; // not open for writing
    // m_failed makes the next Close discard a created file.
    if (!ok)
        m_failed = true;
    return ok;
}

// Any other method value maps to -1 and fails before lseek is called.
bool OFile::Seek(int64_t distance, uint32_t method) {
    const int whence = method == Begin     ? SEEK_SET
                       : method == Current ? SEEK_CUR
                       : method == End     ? SEEK_END
                                           : -1;
    if (m_fd < 0 || whence < 0)
        return false;
    return lseek(m_fd, static_cast<off_t>(distance), whence) >= 0;
}

// With no high part, low is sign-extended: 0xFFFFFFF6 moves back 10 bytes. With *high = 1 and low
// = 0, the distance is 0x100000000.
uint32_t OFile::SetPointer(uint32_t low, int32_t* high, uint32_t method) {
    const int64_t distance =
        high != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) | low)
            : static_cast<int64_t>(static_cast<int32_t>(low));
    if (!Seek(distance, method))
        return InvalidPointer;
    // A second lseek reads back the position that was reached.
    const off_t position = lseek(m_fd, 0, SEEK_CUR);
    if (high != nullptr)
        *high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
    return static_cast<uint32_t>(static_cast<uint64_t>(position));
}

// A closed handle or a failed fstat gives 0, the same as an empty file.
uint64_t OFile::GetSize64() {
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Keeps only the low 32 bits: a file of 0x140000000 bytes reports 0x40000000.
uint32_t OFile::GetSize() {
    return static_cast<uint32_t>(GetSize64());
}
