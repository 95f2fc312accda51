#pragma once

namespace lunavo {

// Who holds the library's loading flag up: the library store's own loads, which also own the
// loading message, and play requests; the flag is up while any of them runs, so an older load
// that ends (finished or abandoned) never lowers a newer one's flag. A hold set from outside
// keeps it up as well. Ends without a running load of that kind change nothing.
class LoadFrames {
public:
    enum class Kind { library, playRequest };

    void begin(Kind kind) { ++count(kind); }
    void end(Kind kind)
    {
        if (count(kind) > 0)
            --count(kind);
    }
    void setHeld(bool held) { m_held = held; }

    bool isLoading() const { return m_held || m_library > 0 || m_playRequests > 0; }
    // The loading message stays while one of the store's own loads runs.
    bool keepsMessage() const { return m_library > 0; }

private:
    int &count(Kind kind) { return kind == Kind::library ? m_library : m_playRequests; }

    int m_library = 0;
    int m_playRequests = 0;
    bool m_held = false;
};

} // namespace lunavo
