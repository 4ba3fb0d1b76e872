// TType: a record whose members come into being by assignment.  Member
// names are held in upper case; reading a member never assigned gives NIL.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/value.h"

namespace tervan {

class TType : public Object {
public:
    TType() = default;
    static std::shared_ptr<TType> New() { return std::make_shared<TType>(); }

    std::string ClassName() const override { return "TType"; }
    Value GetNoIVar(const std::string& name) override;
    void SetNoIVar(const std::string& name, const Value& value) override;
    // "Append", "SetData", "GetData" and "Init" by name.
    Value Call(const std::string& method, const std::vector<Value>& args) override;

    void Init() { data_.clear(); }
    // Each pair {name, value} through SetNoIVar; NIL means no pairs.
    void Append(const Value& pairs);
    // Replaces all members with the given pairs, without merging equal names.
    void SetData(const Value& pairs);
    // {prefix + name, value} per member; a nested TType is listed as its own pairs.
    Value GetData(const Value& prefix = Value()) const;

    // Convenience for C++ callers.
    Value Get(const std::string& name) { return GetNoIVar(name); }
    void Set(const std::string& name, const Value& v) { SetNoIVar(name, v); }
    size_t Size() const { return data_.size(); }

private:
    std::vector<std::pair<std::string, Value>> data_;
};

}  // namespace tervan
