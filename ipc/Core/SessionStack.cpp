#include "ipc/Core/SessionStack.h"

#include "ipc/Transport/SerializeMessageChannel.h"

namespace oipc {

CSessionStack BuildSessionStack(const opl::CSimpleSmartPtrT<FDataChannel>& channel, FSessionHolder* holder,
                                CNamedObjectsManager* namedObjects)
{
    opl::CSimpleSmartPtrT<FMessageChannel> messageChannel(new CSerializeMessageChannel(channel));
    CSessionStack stack;
    stack.messenger = new CSynchronousMessenger(messageChannel);
    stack.session = new CSessionImpl();
    stack.session->SetSessionHolder(holder);
    stack.session->SetNamedObjectManager(namedObjects);
    stack.session->SetLowerMessenger(opl::CSimpleSmartPtrT<CMessenger>(stack.messenger));
    stack.messenger->SetUpperMessenger(stack.session);
    // Before any reader thread exists, which is the only thread that reports the loss; the
    // frame layer passes it on to the data channel.
    messageChannel->SetConnectionLostHandler(stack.session);
    return stack;
}

} // namespace oipc
