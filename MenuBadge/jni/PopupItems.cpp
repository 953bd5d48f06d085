#include "MenuBadge/jni/PopupItems.h"

#include <algorithm>
#include <new>

#include "jnihelpers/JniHelpers.h"
#include "jnihelpers/Object.h"

namespace menubadge {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::RetCodeFull;

namespace {

constexpr const char* kResourceSig = "Lcom/olvane/client/drive/menubadge/MenuBadgeResourceId;";

// A Java tree nested deeper than this is refused rather than followed down the native stack.
constexpr int kMaxDepth = 64;
// A Java tree may hold one item at many places, so a few objects can stand for millions of
// items: a tree with more items than this in all is refused before they are made.
constexpr int kMaxItems = 20000;
// The local references one level holds at once: its vector, an element, the item being read
// and their classes, and a field or two; each level gets a frame of its own.
constexpr jint kLevelReferences = 16;

// The items of the tree being converted so far.
struct SBudget {
    int items = 0;
};

// A frame for the local references of one level, popped with them when the level ends.
class CLocalFrame {
public:
    explicit CLocalFrame(JNIEnv* env) : m_env(env), m_pushed(env->PushLocalFrame(kLevelReferences) == JNI_OK)
    {
        if (!m_pushed)
            env->ExceptionClear(); // the OutOfMemoryError becomes the level's failure
    }
    ~CLocalFrame()
    {
        if (m_pushed)
            m_env->PopLocalFrame(nullptr);
    }
    CLocalFrame(const CLocalFrame&) = delete;
    CLocalFrame& operator=(const CLocalFrame&) = delete;
    bool Pushed() const { return m_pushed; }

private:
    JNIEnv* m_env;
    bool m_pushed;
};

// The wrapper takes a new local reference of object; one it cannot take is deleted here.
RetCodeFull Wrap(JNIEnv* env, jobject object, jnih::CObject& wrapper)
{
    jobject reference = env->NewLocalRef(object);
    RetCodeFull rc = wrapper.Attach(env, reference, nullptr);
    if (rc.Failed() && reference != nullptr)
        env->DeleteLocalRef(reference);
    return rc;
}

RetCodeFull ImageField(jnih::CObject& item, const char* name, PopupMenuResourceDesc& descriptor)
{
    descriptor.present = false;
    jobject resource = nullptr;
    RetCodeFull rc = item.GetObjectField(name, kResourceSig, resource);
    if (rc.Succeeded() && resource != nullptr) {
        rc = JavaResourceToResourceDescriptor(item.Env(), resource, descriptor);
        item.Env()->DeleteLocalRef(resource);
    }
    return rc;
}

RetCodeFull ItemsAt(JNIEnv* env, jobject vector, std::vector<PopupMenuItemDescriptor>& items, int depth,
                    SBudget& budget);

RetCodeFull ItemAt(JNIEnv* env, jobject item, PopupMenuItemDescriptor& descriptor, int depth, SBudget& budget)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("::JavaPopupItemToItemDescriptor", rc);
    if (env == nullptr || item == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    if (depth > kMaxDepth)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("popup tree deeper than %d levels", kMaxDepth);
    // The wrapper deletes its own reference; the caller's stays the caller's.
    jnih::CObject wrapper;
    if (Wrap(env, item, wrapper).Failed())
        return rc = O_E_INVALID_PARAMETER;
    rc = wrapper.GetStringField("text", descriptor.text);
    if (rc.Succeeded())
        rc = jnih::CJniHelper::RefuseNul(descriptor.text, "the item text"); // the menu would show it cut
    if (rc.Succeeded())
        rc = wrapper.GetIntField("state", descriptor.state);
    if (rc.Succeeded())
        rc = wrapper.GetIntField("commandId", descriptor.commandId);
    if (rc.Succeeded())
        rc = wrapper.GetIntField("type", descriptor.type);
    if (rc.Succeeded()) {
        jobject subMenu = nullptr;
        rc = wrapper.GetObjectField("subMenu", "Ljava/util/Vector;", subMenu);
        if (rc.Succeeded() && subMenu != nullptr) {
            rc = ItemsAt(env, subMenu, descriptor.subItems, depth + 1, budget);
            env->DeleteLocalRef(subMenu);
        }
    }
    if (rc.Succeeded())
        rc = ImageField(wrapper, "bitmap", descriptor.bitmap);
    if (rc.Succeeded())
        rc = ImageField(wrapper, "checkedBitmap", descriptor.checkedBitmap);
    if (rc.Succeeded())
        rc = ImageField(wrapper, "uncheckeBitmap", descriptor.uncheckedBitmap);
    return rc;
}

RetCodeFull ItemsAt(JNIEnv* env, jobject vector, std::vector<PopupMenuItemDescriptor>& items, int depth,
                    SBudget& budget)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("::JavaPopupItemsToPopupItems", rc);
    if (env == nullptr)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("pEnv must be valid.");
    if (vector == nullptr)
        return rc;
    const CLocalFrame references(env);
    if (!references.Pushed())
        return rc = O_E_NOT_ENOUGH_MEMORY;
    jnih::CVector wrapper;
    rc = Wrap(env, vector, wrapper);
    int size = 0;
    if (rc.Succeeded())
        rc = wrapper.GetSize(size);
    if (rc.Failed())
        return rc;
    size = std::max(size, 0);
    if (size > kMaxItems - budget.items)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("popup tree of more than %d items", kMaxItems);
    budget.items += size;
    try {
        items.assign(static_cast<std::size_t>(size), PopupMenuItemDescriptor());
    } catch (const std::bad_alloc&) {
        return rc = O_E_NOT_ENOUGH_MEMORY;
    }
    for (int i = 0; i < size && rc.Succeeded(); ++i) {
        jobject element = nullptr;
        rc = wrapper.GetElementAt(i, element);
        if (rc.Succeeded()) {
            if (element == nullptr)
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("popup item %d is null", i);
            else
                rc = ItemAt(env, element, items[static_cast<std::size_t>(i)], depth, budget);
        }
        if (element != nullptr)
            env->DeleteLocalRef(element);
    }
    return rc;
}

} // namespace

RetCodeFull JavaPopupItemToItemDescriptor(JNIEnv* env, jobject item, PopupMenuItemDescriptor& descriptor)
{
    SBudget budget;
    return ItemAt(env, item, descriptor, 0, budget);
}

RetCodeFull JavaPopupItemsToPopupItems(JNIEnv* env, jobject vector, std::vector<PopupMenuItemDescriptor>& items)
{
    SBudget budget;
    return ItemsAt(env, vector, items, 0, budget);
}

RetCodeFull JavaResourceToResourceDescriptor(JNIEnv* env, jobject resource, PopupMenuResourceDesc& descriptor)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&JavaResourceToResourceDescriptor, "::JavaResourceToResourceDescriptor", rc);
    if (env == nullptr || resource == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    jnih::CObject wrapper;
    rc = Wrap(env, resource, wrapper);
    jobject path = nullptr;
    if (rc.Succeeded())
        rc = wrapper.GetObjectField("resource", "Ljava/lang/String;", path);
    if (rc.Succeeded()) // a NUL would cut the path there, naming another file
        rc = jnih::CJniHelper::JString2FileName(env, static_cast<jstring>(path), descriptor.resource, "the image path");
    if (path != nullptr)
        env->DeleteLocalRef(path);
    if (rc.Succeeded())
        rc = wrapper.GetIntField("index", descriptor.index);
    if (rc.Succeeded())
        descriptor.present = true;
    return rc;
}

} // namespace menubadge
