#pragma once
// Exceptions of the IPC framework: the base of every exception that stands for a Java
// exception of the peer, and the one that generated proxies throw for an Exception reply.

#include <exception>

#include "opl/types/Str.h"

namespace oipc {

class CIpcException : public std::exception {
public:
    // Copies the info text.
    explicit CIpcException(const char* info);
    ~CIpcException() override;

    // The wire class name of the exception; never throws.
    const char* what() const noexcept override;
    virtual const char* GetInstanceClassName() const;
    // The class name put into Exception replies and error texts.
    virtual const char* GetName() const;
    virtual const char* GetInfo() const;

    static const char* GetClassName();

private:
    opl::CStrA m_sInfo;
};

class CUnknownIpcException : public CIpcException {
public:
    // The message becomes the info text, the peer's class name the name.
    CUnknownIpcException(const char* className, const char* message);
    ~CUnknownIpcException() override;

    const char* GetInstanceClassName() const override;
    const char* GetName() const override;

    static const char* GetClassName();

private:
    opl::CStrA m_sName;
};

} // namespace oipc
