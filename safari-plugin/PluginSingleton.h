#pragma once
// The plug-in's process-wide objects. Each is made on first use (guarded by the language's
// initialisation of function-local statics) and never destroyed: the module stays loaded for
// the life of the process, and detached workers may still use the object while it exits.

template <class T>
class TSingleton {
public:
    static T& Instance()
    {
        static T* const s_instance = new T();
        return *s_instance;
    }
};
