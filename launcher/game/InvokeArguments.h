// The launcher's form of a _WM_INVOKE call, and its conversion to and from the loader module's
// plain C form (YalmoInvoke of yalmo/loader.h).
//
// The message carries the command text in its first parameter (a NUL-terminated
// const char16_t*, possibly null) and in its second a Variable* argument list: a table with the
// child "args" (a table whose children are the arguments in order: texts of type _TYPE_STRING,
// numbers of type _TYPE_DOUBLE) and, once the launcher has answered, the child "result" of type
// _TYPE_BOOL. Both live only during the send.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Variable.h"

#include <yalmo/loader.h>

namespace Yalmo {

// Most arguments one call may carry; a longer list from a loader is refused.
inline constexpr int _INVOKE_MAX_ARGUMENTS = 64;

// An empty argument list without an answer.
void InitInvokeList(Variable& list);
void AddInvokeText(Variable& list, StringPtr text);
void AddInvokeNumber(Variable& list, double number);
int InvokeArgumentCount(const Variable& list);
// The argument (the null Variable when index is out of range).
const Variable& InvokeArgument(const Variable& list, int index);
// The launcher's answer.
void SetInvokeResult(Variable& list, bool value);
bool HasInvokeResult(const Variable& list);
bool InvokeResult(const Variable& list);

// Fills list from a loader's argument list; false (list empty) for a malformed one (null, a
// wrong structSize, a count outside 0.._INVOKE_MAX_ARGUMENTS, an unknown kind).
bool InvokeFromLoader(const YalmoInvoke* invoke, Variable& list);

// A loader-form copy of a launcher argument list for handing a command on to the loader: owns
// the texts and the array while it lives; CopyResultBack writes the loader's answer (when it
// changed the result) into the launcher's list.
class LoaderInvoke {
public:
    explicit LoaderInvoke(const Variable& list);
    LoaderInvoke(const LoaderInvoke&) = delete;
    LoaderInvoke& operator=(const LoaderInvoke&) = delete;

    YalmoInvoke* Get() { return &mInvoke; }
    void CopyResultBack(Variable& list) const;

private:
    static constexpr int32_t kNoAnswer = -1;
    Array<String> mTexts;
    Array<YalmoInvokeArg> mArgs;
    YalmoInvoke mInvoke{};
};

} // namespace Yalmo
