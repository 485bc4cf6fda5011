// Types a loop program's instructions for the kinds of number their operands
// hold: the kinds the variables hold when the loop runner starts are taken
// through every statement of the loop; a variable some statement may give
// another kind is typed as any kind, checked as it runs.
#include "zir/interpreter/loop_typing.h"

#include <optional>
#include <utility>

namespace zir::loop {
namespace {

using Kind = RegisterKind;

// The value's tag as a register kind. Any is the fallback that keeps a register out of the typed
// forms.
Kind kind_of(const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::Integer: return Kind::Integer;
    case Scalar::Kind::Double: return Kind::Double;
    case Scalar::Kind::Boolean: return Kind::Boolean;
  }
  return Kind::Any;
}

// The kind scalar_binary_op gives, where the instruction has a typed form.
Kind binary_kind(Operator op, Kind left, Kind right) {
  // AND and OR give a truth for any numbers and truths.
  if ((op == Operator::And || op == Operator::Or) && left != Kind::Any && right != Kind::Any) return Kind::Boolean;
  // A truth in arithmetic or a comparison is not typed: true + 1 gives Any here, though AND and OR
  // accept it above.
  const bool numbers = (left == Kind::Integer || left == Kind::Double) &&
                       (right == Kind::Integer || right == Kind::Double);
  if (!numbers) return Kind::Any;
  switch (op) {
    case Operator::Add:
    case Operator::Subtract:
    case Operator::Multiply:
      return left == Kind::Integer && right == Kind::Integer ? Kind::Integer : Kind::Double;
    // Double even for two integers, which is why typed_binary has no integer form of Divide.
    case Operator::Divide: return Kind::Double;
    case Operator::Modulo:
      return left == Kind::Integer && right == Kind::Integer ? Kind::Integer : Kind::Double;
    case Operator::Less:
    case Operator::Greater:
    case Operator::LessEqual:
    case Operator::GreaterEqual:
    case Operator::Equal:
    case Operator::NotEqual: return Kind::Boolean;
    default: return Kind::Any;
  }
}

// Picks the unchecked form only where both operands have the same number kind. An Integer with a
// Double stays Checked although binary_kind knows the result, and so do operators without a form
// here, such as Modulo or Equal.
Typed typed_binary(Code code, Kind left, Kind right) {
  if (left == Kind::Double && right == Kind::Double) {
    switch (code) {
      case Code::Add: return Typed::AddDoubles;
      case Code::Subtract: return Typed::SubtractDoubles;
      case Code::Multiply: return Typed::MultiplyDoubles;
      case Code::Divide: return Typed::DivideDoubles;
      case Code::Less: return Typed::LessDoubles;
      case Code::Greater: return Typed::GreaterDoubles;
      case Code::LessEqual: return Typed::LessEqualDoubles;
      case Code::GreaterEqual: return Typed::GreaterEqualDoubles;
      default: return Typed::Checked;
    }
  }
  if (left == Kind::Integer && right == Kind::Integer) {
    switch (code) {
      case Code::Add: return Typed::AddIntegers;
      case Code::Subtract: return Typed::SubtractIntegers;
      case Code::Multiply: return Typed::MultiplyIntegers;
      case Code::Less: return Typed::LessIntegers;
      case Code::Greater: return Typed::GreaterIntegers;
      case Code::LessEqual: return Typed::LessEqualIntegers;
      case Code::GreaterEqual: return Typed::GreaterEqualIntegers;
      default: return Typed::Checked;
    }
  }
  return Typed::Checked;
}

// The result kind fixed by the form alone; it must agree with what binary_kind and element_kind
// infer for the same instruction. Moves, jumps, charges and checked instructions have none, so
// their destination registers are left as they are.
std::optional<Scalar::Kind> typed_result(Typed typed) {
  switch (typed) {
    case Typed::AddDoubles:
    case Typed::SubtractDoubles:
    case Typed::MultiplyDoubles:
    case Typed::DivideDoubles:
    case Typed::FloatElementAtInteger:
    case Typed::FloatElementAtIntegerOffset: return Scalar::Kind::Double;
    case Typed::AddIntegers:
    case Typed::SubtractIntegers:
    case Typed::MultiplyIntegers:
    case Typed::IntegerElementAtInteger:
    case Typed::IntegerElementAtIntegerOffset: return Scalar::Kind::Integer;
    case Typed::LessDoubles:
    case Typed::GreaterDoubles:
    case Typed::LessEqualDoubles:
    case Typed::GreaterEqualDoubles:
    case Typed::LessIntegers:
    case Typed::GreaterIntegers:
    case Typed::LessEqualIntegers:
    case Typed::GreaterEqualIntegers: return Scalar::Kind::Boolean;
    case Typed::Move:
    case Typed::Jump:
    case Typed::JumpUnless:
    case Typed::Charge:
    case Typed::Checked: return std::nullopt;
  }
  return std::nullopt;
}

// Works in two phases over shared kinds: infer and widening repeat until the variables' kinds
// settle, and only then are instructions typed. Serves one call of type(), which moves the kinds
// out.
class Typer {
 public:
  Typer(const LoopProgram& program, std::vector<Scalar>& registers, std::span<const ElementKind> arrays)
      : program_(program), registers_(registers), arrays_(arrays) {}

  // Works out the kind every register holds throughout the loop, given what
  // the variables hold now (a variable a statement may give another kind is
  // Any), and types each instruction for its operands' kinds. An instruction
  // typed for kinds its operands cannot hold would give wrong results, so a
  // kind is only ever assumed where every assignment keeps it.
  std::vector<Kind> type() {
    const std::size_t variables = program_.variables.size();
    // Registers are numbered with the variables first and the constants straight after them. The
    // rest start as Any until infer writes them, apart from the bar counts, which are integers.
    kinds_.assign(program_.registers, Kind::Any);
    for (std::size_t k = 0; k < variables; ++k) kinds_[k] = kind_of(registers_[k]);
    for (std::size_t k = 0; k < program_.constants.size(); ++k) kinds_[variables + k] = kind_of(program_.constants[k]);
    for (const Register at : program_.bar_counts) kinds_[at] = Kind::Integer;
    // Repeats because a later statement can undo a kind an earlier one relied on. With i an
    // Integer, i + 1 is first inferred as Integer; a later i /= 2 gives Double, so i becomes Any,
    // and the next pass makes i + 1 Any too. Kinds only widen, so the passes come to an end.
    for (bool changed = true; changed;) {
      changed = false;
      for (const Node& node : program_.nodes) {
        infer(node.value);
        infer(node.index);
        // Any differing kind widens straight to Any, with no step between: a Double variable
        // assigned an Integer becomes Any, not Double. A variable that is already Any does not
        // count as a change, or the loop would not end.
        const auto widen = [&](Kind assigned) {
          if (assigned != kinds_[node.variable] && kinds_[node.variable] != Kind::Any) {
            kinds_[node.variable] = Kind::Any;
            changed = true;
          }
        };
        switch (node.kind) {
          case NodeKind::AssignVariable: widen(kinds_[node.value.result]); break;
          case NodeKind::CompoundVariable:
            widen(binary_kind(compound_base_operator(node.op), kinds_[node.variable], kinds_[node.value.result]));
            break;
          case NodeKind::Step:
            // Stepping keeps an Integer or a Double as it is, but a truth does not stay a truth,
            // so that variable can be assumed to hold no one kind.
            if (kinds_[node.variable] == Kind::Boolean) widen(Kind::Any);
            break;
          // The loop's own ++ or -- is held in the For node and not in a statement node, so its
          // counter needs the same check here.
          case NodeKind::For:
            if (node.update == UpdateKind::Step && kinds_[node.variable] == Kind::Boolean) widen(Kind::Any);
            break;
          default: break;
        }
      }
    }
    // The last pass changed no variable, so the kinds it left are final. Typing during the passes
    // could fix a form for a kind that is widened later.
    for (const Node& node : program_.nodes) {
      type_instructions(node.value);
      type_instructions(node.index);
    }
    return std::move(kinds_);
  }


  // For an element read, b is an index into the arrays and not a register, so there must be an
  // entry for each array the program reads. Bytes count as Integer here although their read stays
  // Checked.
  Kind element_kind(const Instruction& instruction) const {
    switch (arrays_[instruction.b]) {
      case ElementKind::Float: return Kind::Double;
      case ElementKind::Integer:
      case ElementKind::Byte: return Kind::Integer;
      default: return Kind::Any;
    }
  }

  // Walks the code in order and ignores jumps, so instructions on both sides of a branch are seen.
  // Each result kind is stored at once, because later instructions read it as an operand.
  void infer(const ExpressionCode& expression) {
    // A register written on more than one path (a function's returns)
    // holds the kind they agree on.
    written_.clear();
    for (const Instruction& instruction : expression.code) {
      Kind result = Kind::Any;
      switch (instruction.code) {
        case Code::Jump:
        case Code::JumpUnless:
        case Code::Charge: continue;
        case Code::Element: result = element_kind(instruction); break;
        case Code::Negate: {
          const Kind operand = kinds_[instruction.a];
          // A negated truth is left as Any, so what depends on it stays checked.
          result = operand == Kind::Double || operand == Kind::Integer ? operand : Kind::Any;
          break;
        }
        case Code::Not: {
          const Kind operand = kinds_[instruction.a];
          result = operand == Kind::Any ? Kind::Any : Kind::Boolean;
          break;
        }
        case Code::Move: result = kinds_[instruction.a]; break;
        case Code::Call: result = Kind::Any; break;
        default: result = binary_kind(instruction.op, kinds_[instruction.a], kinds_[instruction.b]); break;
      }
      // If one path writes an Integer and another a Double, the second write turns the register to
      // Any, and a third write keeps it so. The first write in a walk must replace the kind
      // without comparing, since what is there comes from an earlier pass.
      if (expression.varying) {
        bool again = false;
        for (const Register seen : written_) again = again || seen == instruction.dst;
        if (again && kinds_[instruction.dst] != result) result = Kind::Any;
        if (!again) written_.push_back(instruction.dst);
      }
      kinds_[instruction.dst] = result;
    }
  }

  void type_instructions(const ExpressionCode& expression) {
    for (Instruction& instruction : expression.code) {
      type_instruction(instruction);
      // Gives the destination its fixed kind in the caller's registers before the loop runs. The
      // payload is zeroed as well, so a value already held in that register is lost.
      if (const std::optional<Scalar::Kind> kind = typed_result(instruction.typed)) {
        registers_[instruction.dst].kind = *kind;
        registers_[instruction.dst].integer = 0;
      }
    }
  }

  void type_instruction(Instruction& instruction) {
    {
      // Clears the form from an earlier typing first, so that typing again for other starting
      // kinds leaves no stale choice behind.
      instruction.typed = Typed::Checked;
      switch (instruction.code) {
        case Code::Element:
          // Bytes are read through the general path.
          if (kinds_[instruction.a] == Kind::Integer) {
            const ElementKind element = arrays_[instruction.b];
            // Assign marks an index used as it stands; any other operator selects the form that
            // offsets it.
            const bool moved = instruction.op != Operator::Assign;
            if (element == ElementKind::Float)
              instruction.typed = moved ? Typed::FloatElementAtIntegerOffset : Typed::FloatElementAtInteger;
            if (element == ElementKind::Integer)
              instruction.typed =
                  moved ? Typed::IntegerElementAtIntegerOffset : Typed::IntegerElementAtInteger;
          }
          break;
        // These stay Checked even where infer knows the operand's kind, as there is no typed form
        // for them here.
        case Code::Negate:
        case Code::Not: break;
        case Code::Move: instruction.typed = Typed::Move; break;
        case Code::Jump: instruction.typed = Typed::Jump; break;
        case Code::JumpUnless: instruction.typed = Typed::JumpUnless; break;
        case Code::Charge: instruction.typed = Typed::Charge; break;
        case Code::Call: break;
        default: instruction.typed = typed_binary(instruction.code, kinds_[instruction.a], kinds_[instruction.b]); break;
      }
    }
  }

 private:
  const LoopProgram& program_;
  std::vector<Scalar>& registers_;
  std::span<const ElementKind> arrays_;
  std::vector<Kind> kinds_;
  // Registers written so far in the expression infer is walking; a member so that its storage is
  // reused between calls.
  std::vector<Register> written_;
};

}  // namespace

// Call it with the starting values already in the registers, since the variables' kinds are read
// from them. Besides returning a kind per register, it writes the chosen forms into the program's
// instructions and the fixed kinds into the registers, so both hold only for a run that starts
// with these kinds.
std::vector<RegisterKind> type_program(const LoopProgram& program, std::vector<Scalar>& registers,
                                       std::span<const ElementKind> arrays) {
  return Typer(program, registers, arrays).type();
}

}  // namespace zir::loop
