#pragma once

// Makes this process act as an ordinary user while it lives, so that permission bits stop it
// even when the tests run as root (root passes every permission check). Run as a user already,
// it changes nothing. Available where the platform has effective user ids.
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <unistd.h>

#define TONVERA_HAS_UNPRIVILEGED_USER 1

class UnprivilegedUser
{
public:
    // The conventional id of "nobody": owns no file the tests make.
    static constexpr uid_t kNobody = 65534;

    UnprivilegedUser()
    {
        m_wasRoot = geteuid() == 0;
        // The group first: once the user id is dropped, the group can no longer be changed.
        m_active = !m_wasRoot || (setegid(kNobody) == 0 && seteuid(kNobody) == 0);
    }
    ~UnprivilegedUser()
    {
        if (m_wasRoot) {
            [[maybe_unused]] const int user = seteuid(0);
            [[maybe_unused]] const int group = setegid(0);
        }
    }
    UnprivilegedUser(const UnprivilegedUser &) = delete;
    UnprivilegedUser &operator=(const UnprivilegedUser &) = delete;

    bool active() const { return m_active; }

private:
    bool m_wasRoot = false;
    bool m_active = false;
};
#endif
