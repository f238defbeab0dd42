/*
 * Converts invoke arguments between the Variable table the launcher sends and the plain struct
 * array the loader module reads. The small accessors keep the table's layout in one place, and
 * both conversions go through them. A call from the loader is checked and copied into an emptied
 * list. A call to the loader lends pointers out of a LoaderInvoke, which must outlive the call,
 * and the answer is then copied back.
 */
#include "game/InvokeArguments.h"

#include <algorithm>

namespace Yalmo {

namespace {

constexpr char16_t kArgs[] = u"args";
constexpr char16_t kResult[] = u"result";

// Declares the child when the list lacks it, so the add functions need not test for it.
Variable& ArgsOf(Variable& list) {
    Variable& args = list.Find(kArgs);
    return args.IsNull() ? list.Declare(kArgs, Variable::_TYPE_TABLE) : args;
}

} // namespace

void InitInvokeList(Variable& list) {
    list.Reset(nullptr, Variable::_TYPE_TABLE);
    list.Declare(kArgs, Variable::_TYPE_TABLE);
}

void AddInvokeText(Variable& list, StringPtr text) {
    ArgsOf(list).AddChild(nullptr, Variable::_TYPE_STRING).SetString(text);
}

void AddInvokeNumber(Variable& list, double number) {
    ArgsOf(list).AddChild(nullptr, Variable::_TYPE_DOUBLE).SetDouble(number);
}

int InvokeArgumentCount(const Variable& list) {
    return list.Find(kArgs).ChildCount();
}

const Variable& InvokeArgument(const Variable& list, int index) {
    return list.Find(kArgs).ChildAt(index);
}

void SetInvokeResult(Variable& list, bool value) {
    list.Declare(kResult, Variable::_TYPE_BOOL).SetBool(value);
}

bool HasInvokeResult(const Variable& list) {
    return !list.Find(kResult).IsNull();
}

bool InvokeResult(const Variable& list) {
    return list.Find(kResult).AsBool();
}

bool InvokeFromLoader(const YalmoInvoke* invoke, Variable& list) {
    InitInvokeList(list);
    // A larger structSize is accepted, and null args are fine while count is 0.
    if (invoke == nullptr || invoke->structSize < sizeof(YalmoInvoke) || invoke->count < 0 ||
        invoke->count > _INVOKE_MAX_ARGUMENTS || (invoke->count > 0 && invoke->args == nullptr))
        return false;
    for (int i = 0; i < invoke->count; ++i) {
        const YalmoInvokeArg& arg = invoke->args[i];
        if (arg.kind == YALMO_ARG_TEXT) {
            AddInvokeText(list, arg.text);
        } else if (arg.kind == YALMO_ARG_NUMBER) {
            AddInvokeNumber(list, arg.number);
        } else {
            // Arguments before the unknown one are already in the list, so it is emptied again.
            InitInvokeList(list);
            return false;
        }
    }
    return true;
}

LoaderInvoke::LoaderInvoke(const Variable& list) {
    // Arguments past the limit are dropped here, whereas InvokeFromLoader refuses such a list.
    const int count = std::min(InvokeArgumentCount(list), _INVOKE_MAX_ARGUMENTS);
    // Reserved up front: the argument array points into these texts.
    mTexts.Reserve(count);
    mArgs.Reserve(count);
    for (int i = 0; i < count; ++i) {
        const Variable& value = InvokeArgument(list, i);
        YalmoInvokeArg arg{};
        if (value.ValueType() == Variable::_TYPE_STRING) {
            mTexts.Append(String(value.GetString()));
            arg.kind = YALMO_ARG_TEXT;
            arg.text = mTexts.Last().Str();
        } else {
            arg.kind = YALMO_ARG_NUMBER;
            arg.number = value.AsDouble();
        }
        mArgs.Append(arg);
    }
    mInvoke.structSize = sizeof(YalmoInvoke);
    mInvoke.count = count;
    mInvoke.args = mArgs.Data();
    // The -1 lets CopyResultBack tell an untouched result from an answer of 0.
    mInvoke.result = HasInvokeResult(list) ? (InvokeResult(list) ? 1 : 0) : kNoAnswer;
}

void LoaderInvoke::CopyResultBack(Variable& list) const {
    if (mInvoke.result != kNoAnswer) SetInvokeResult(list, mInvoke.result != 0);
}

} // namespace Yalmo
