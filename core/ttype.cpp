/*
 * Keeps members as a list of name and value pairs that is searched from the front. SetNoIVar
 * changes the first entry of a name or adds one at the end, and Append goes through it, while
 * SetData swaps in a whole new list.
 */
#include "ttype.h"

namespace tervan {

Value TType::GetNoIVar(const std::string& name) {
    const std::string key = Upper(name);
    for (const auto& e : data_)
        if (e.first == key) return e.second;
    return Value();
}

void TType::SetNoIVar(const std::string& name, const Value& value) {
    const std::string key = Upper(name);
    for (auto& e : data_)
        if (e.first == key) {
            e.second = value;
            return;
        }
    data_.emplace_back(key, value);
}

void TType::Append(const Value& pairs) {
    if (!pairs.IsArray()) return;
    for (const Value& p : *pairs.Arr()) SetNoIVar(p.At(1).Str(), p.At(2));
}

void TType::SetData(const Value& pairs) {
    // Built aside so that the pairs are read to the end before the old members are dropped.
    std::vector<std::pair<std::string, Value>> fresh;
    if (pairs.IsArray())
        for (const Value& p : *pairs.Arr()) fresh.emplace_back(Upper(p.At(1).Str()), p.At(2));
    data_ = std::move(fresh);
}

Value TType::GetData(const Value& prefix) const {
    const std::string pre = prefix.Str();
    Array out;
    out.reserve(data_.size());
    for (const auto& e : data_) {
        const Value& v = e.second;
        // The cast relies on this exact class name. The prefix is not passed down: with "P_", a
        // member B holding a record with C = 2 gives {"P_B", {{"C", 2}}}.
        if (v.IsObject() && v.Obj()->ClassName() == "TType")
            out.push_back(Value::NewArray({pre + e.first, static_cast<const TType&>(*v.Obj()).GetData()}));
        else
            out.push_back(Value::NewArray({pre + e.first, v}));
    }
    return Value::NewArray(std::move(out));
}

Value TType::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    Value a1 = args.empty() ? Value() : args[0];
    if (m == "GETDATA") return GetData(a1);
    if (m == "SETDATA") SetData(a1);
    else if (m == "APPEND") Append(a1);
    else if (m == "INIT") Init();
    return Value();
}

}  // namespace tervan
