#pragma once
// The objects of one kind in a process, in a list through the objects themselves, so that fork
// handlers can walk it without allocating. An object links itself at the end of its construction
// and unlinks itself at the start of its destruction; T declares the two links and befriends
// this class.

#include <mutex>

namespace opl::system::log {

template <class T>
class CForkListT {
public:
    static void Link(T& item)
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        item.m_forkNext = First();
        if (item.m_forkNext != nullptr) {
            item.m_forkNext->m_forkPrev = &item;
        }
        First() = &item;
    }

    static void Unlink(T& item)
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        (item.m_forkPrev != nullptr ? item.m_forkPrev->m_forkNext : First()) = item.m_forkNext;
        if (item.m_forkNext != nullptr) {
            item.m_forkNext->m_forkPrev = item.m_forkPrev;
        }
    }

    // For fork handlers: the prepare step takes the list, the parent's and the child's give it
    // back; each walks it in between.
    static void Take() { Mutex().lock(); }
    static void GiveBack() { Mutex().unlock(); }
    template <class F>
    static void ForEach(F each)
    {
        for (T* item = First(); item != nullptr; item = item->m_forkNext) {
            each(*item);
        }
    }

private:
    static std::mutex& Mutex()
    {
        // Never destroyed: an object may go while the process exits.
        static std::mutex* const mutex = new std::mutex;
        return *mutex;
    }

    static T*& First()
    {
        static T* first = nullptr; // guarded by Mutex()
        return first;
    }
};

} // namespace opl::system::log
