// Singleton<T>. class T : public Singleton<T> { ... }. The constructor of a second
// instance reports "sSingleton == _null" and then replaces the pointer; the destructor clears
// sSingleton only when it points to this instance.
#pragma once

#include "Common/Assert.h"

namespace Yalmo {

template <typename T>
class Singleton {
public:
    // The instance, or null.
    static T* GetSingleton() { return sSingleton; }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() {
        YALMO_ASSERT(sSingleton == _null);
        sSingleton = static_cast<T*>(this);
    }
    ~Singleton() {
        if (sSingleton == static_cast<T*>(this)) sSingleton = nullptr;
    }

private:
    static inline T* sSingleton = nullptr;
};

} // namespace Yalmo
