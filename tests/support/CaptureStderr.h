/*
 * Collects what the process writes to stderr by pointing the descriptor itself at a temporary
 * file; text() may be called repeatedly during the capture, and destruction puts the old
 * descriptor back.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <unistd.h>

namespace lunavo::testing {

// Redirects file descriptor 2 into a temporary file for the life of the object.
class CaptureStderr {
public:
    CaptureStderr()
    {
        // Text still buffered from earlier belongs to the old stderr, so it leaves before the
        // switch.
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~CaptureStderr() { restore(); }

    QString text()
    {
        std::fflush(stderr);
        std::fseek(m_file, 0, SEEK_END);
        const long size = std::ftell(m_file);
        QByteArray bytes(size, '\0');
        std::rewind(m_file);
        // Reading through to the end also leaves the offset, which descriptor 2 shares, where the
        // next write appends.
        if (size > 0 && std::fread(bytes.data(), 1, size_t(size), m_file) != size_t(size))
            bytes.clear();
        return QString::fromUtf8(bytes);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        std::fclose(m_file);
    }
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

} // namespace lunavo::testing
