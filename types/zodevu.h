// Binary type classes: packing and unpacking binary records.
//
// A field class holds one value of a binary type (a fixed or zero-terminated
// text, a signed or unsigned integer of 1, 2 or 4 bytes), checks every
// assignment against the type and converts between the value and its binary
// form, the pseudo member "Byte".  `TypeDefine` describes a whole record by a
// definition text written like a structure declaration:
//
//     DWORD size, WORD kind, BYTE flags :3, BYTE mode :5, CHAR name[10]
//
// and packs its members into a byte string (GetData) or unpacks one into them
// (SetData).  Integers are little-endian; a run of bit fields shares one
// storage unit, the first member in the most significant bits.
//
// Byte strings are texts whose characters are the bytes 0..255.  A value the
// type cannot hold raises ParameterError carrying the rejected value; a
// definition item that cannot be built raises DefinitionError.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/value.h"

namespace zodevu {

using tervan::Value;

// The parameter-type error: its argument list is a one-element array with
// the rejected value (or the rejected member name).
class ParameterError : public std::runtime_error {
public:
    explicit ParameterError(const Value& rejected);
    const Value& Args() const { return args_; }
    Value Rejected() const { return args_.At(1); }

private:
    Value args_;
};

class DefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shape every field class shares.
class Field : public tervan::Object {
public:
    const std::string& Type() const { return type_; }
    int Length() const { return length_; }
    // The value as held, before any conversion for reading (a number for
    // a "BOOLEAN" member).
    const Value& Held() const { return value_; }

    // The value as callers read and assign it (assignments are checked).
    virtual Value GetData() const { return value_; }
    virtual void SetData(const Value& v) = 0;
    // The binary form.
    virtual std::string GetByte() const = 0;
    virtual void SetByte(const Value& v) = 0;

    // Members by name: "Value", "Type", "Length" and the pseudo member
    // "Byte" (any case); any other name raises ParameterError.
    Value GetNoIVar(const std::string& name) override;
    void SetNoIVar(const std::string& name, const Value& value) override;
    Value Call(const std::string& method, const std::vector<Value>& args) override;

protected:
    Field(const Value& typeWord, const char* defaultKeyword, int length, double minValue, double maxValue);
    std::string type_;
    int length_ = 0;
    double min_ = 0;
    double max_ = 0;
    Value value_;
};

// Zero-terminated text: the held text always ends in (or holds) a NUL.
class Type_STR : public Field {
public:
    explicit Type_STR(const Value& typeWord = Value());
    std::string ClassName() const override { return "Type_STR"; }
    void SetData(const Value& v) override;
    std::string GetByte() const override { return value_.Str(); }
    void SetByte(const Value& v) override { SetData(v); }
};

// Fixed-length text, padded with blanks or cut to its length.
class Type_C1B : public Field {
public:
    // A missing (NIL) length gives 1.
    explicit Type_C1B(const Value& typeWord = Value(), const Value& length = Value());
    std::string ClassName() const override { return "Type_C1B"; }
    void SetData(const Value& v) override;
    std::string GetByte() const override { return value_.Str(); }
    void SetByte(const Value& v) override { SetData(v); }
};

// Little-endian integer of 1, 2 or 4 bytes, signed (two's complement) or not.
class IntegerField : public Field {
public:
    void SetData(const Value& v) override;
    std::string GetByte() const override;
    void SetByte(const Value& v) override;

protected:
    IntegerField(const Value& typeWord, const char* defaultKeyword, int bytes, bool isSigned);
    bool signed_;
};

#define ZODEVU_INTEGER_CLASS(NAME)                               \
    class NAME : public IntegerField {                           \
    public:                                                      \
        explicit NAME(const Value& typeWord = Value());          \
        std::string ClassName() const override { return #NAME; } \
    };
ZODEVU_INTEGER_CLASS(Type_I1S)
ZODEVU_INTEGER_CLASS(Type_I2S)
ZODEVU_INTEGER_CLASS(Type_I2U)
ZODEVU_INTEGER_CLASS(Type_I4S)
ZODEVU_INTEGER_CLASS(Type_I4U)
#undef ZODEVU_INTEGER_CLASS

// One unsigned byte; a "BOOLEAN" member also takes and gives a logical.
class Type_I1U : public IntegerField {
public:
    explicit Type_I1U(const Value& typeWord = Value());
    std::string ClassName() const override { return "Type_I1U"; }
    void SetData(const Value& v) override;
    Value GetData() const override;

private:
    bool boolean_;
};

class TypeDefine : public tervan::Object {
public:
    struct Row {
        int unit = 0;                  // storage-unit number, 1 for the first
        std::string name;              // as written, case kept
        std::shared_ptr<Field> field;  // null only for a row continuing a bit group of an unknown type
        int bits = 0;                  // bit width, 0 for an ordinary member
    };

    explicit TypeDefine(std::string def = "") { Init(std::move(def)); }

    std::string ClassName() const override { return "TypeDefine"; }

    // Empties the rows and takes a new definition text; parses nothing.
    TypeDefine& Init(std::string def);
    // Parses the definition and appends its members (called twice, appends twice).
    TypeDefine& Create() { return AddMembers(); }
    TypeDefine& AddMembers();
    // The field object for a type word and a length text; null when the
    // word names no field type.
    static std::shared_ptr<Field> ObjMembers(const std::string& typeWord, const std::string& lengthText = "");

    void SetData(const std::string& bytes);
    std::string GetData() const;
    // One row per member: {unit, name, Type, Value, bit width}.
    Value AsArray() const;
    int SizeOf() const;

    static std::string IntToBin(double value, int width);
    static double BinToInt(const std::string& digits);
    // Splits at the delimiter: items trimmed of blanks, the last one not; a
    // delimiter followed by nothing but white space ends with one empty item.
    static std::vector<std::string> ParseString(const std::string& text, const std::string& delimiter = ";");

    // Members by name: "Value" packs the record; "Data", "Def" and "Length"
    // are the structure's own; any other name reaches the first row so named
    // (without regard to case): NIL / ignored when none is.
    Value GetNoIVar(const std::string& name) override;
    void SetNoIVar(const std::string& name, const Value& value) override;
    Value Call(const std::string& method, const std::vector<Value>& args) override;

    const std::vector<Row>& Rows() const { return rows_; }
    const std::string& Def() const { return def_; }
    int Length() const { return length_; }

private:
    const Row* Find(const std::string& name) const;

    std::string def_;
    std::vector<Row> rows_;
    int length_ = 0;
};

// A class as the exported class functions hand it out: New(args) makes an
// instance.  Each is created once per process and the same one is returned
// on every later call.
class TypeClass : public tervan::Object {
public:
    using Maker = std::shared_ptr<tervan::Object> (*)(const std::vector<Value>& args);
    TypeClass(std::string name, Maker maker) : name_(std::move(name)), maker_(maker) {}
    std::string ClassName() const override { return name_; }
    Value New(const std::vector<Value>& args = {}) const { return Value(maker_(args)); }
    // "New" and "InitClass".
    Value Call(const std::string& method, const std::vector<Value>& args) override;

private:
    std::string name_;
    Maker maker_;
};

std::shared_ptr<TypeClass> TYPEDEFINE();
std::shared_ptr<TypeClass> TYPE_STR();
std::shared_ptr<TypeClass> TYPE_C1B();
std::shared_ptr<TypeClass> TYPE_I1S();
std::shared_ptr<TypeClass> TYPE_I1U();
std::shared_ptr<TypeClass> TYPE_I2S();
std::shared_ptr<TypeClass> TYPE_I2U();
std::shared_ptr<TypeClass> TYPE_I4S();
std::shared_ptr<TypeClass> TYPE_I4U();

}  // namespace zodevu
