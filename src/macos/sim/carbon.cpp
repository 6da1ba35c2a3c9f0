/*
 * Answers the process, input source and key translation calls out of the simulated desktop's
 * model. The calls take the model's lock and, except for the keyboard type, let an injected fault
 * decide the result before the model's own answer does. A key is translated in three steps: copy
 * the current input source, take the layout bytes out of it, and pass those bytes to the
 * translation, which reads them instead of the current layout.
 */
#include "macos/carbon.h"

#include <mutex>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos::carbon {

// An input source keeps its own copy of the layout's key table: a later change of layout does
// not change a source already handed out.
struct InputSourceObject {
  cf::Data layout_data;
};

using sim::Call;

// Steps through the running processes: `no_process` gives the first, and each number gives the one
// after it. With A, B (terminated) and C, the walk goes A, C, then proc_not_found with `psn` back
// at `no_process`.
OSStatus get_next_process(ProcessSerialNumber& psn) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetNextProcess)) return *code;
  bool take = psn == no_process;
  for (const auto& p : l.m.processes) {
    if (p.terminated) continue;
    if (take) {
      psn = p.psn;
      return no_err;
    }
    take = p.psn == psn;
  }
  psn = no_process;
  return proc_not_found;
}

OSStatus get_process_pid(const ProcessSerialNumber& psn, Pid& pid) {
  sim::Locked l;
  const sim::ProcessModel* p = l.m.process_by_psn(psn);
  // An unknown number is asked about as pid 0, so a fault for one pid leaves it alone.
  if (auto code = l.m.take_fault(Call::GetProcessPid, p ? p->pid : 0)) return *code;
  if (p == nullptr) return proc_not_found;
  pid = p->pid;
  return no_err;
}

OSStatus copy_process_name(const ProcessSerialNumber& psn, std::optional<std::string>& name) {
  sim::Locked l;
  const sim::ProcessModel* p = l.m.process_by_psn(psn);
  // Cleared before the fault check, so a failed call never leaves an earlier name behind.
  name.reset();
  if (auto code = l.m.take_fault(Call::CopyProcessName, p ? p->pid : 0)) return *code;
  if (p == nullptr) return proc_not_found;
  name = p->name;
  return no_err;
}

InputSource copy_current_ascii_capable_keyboard_layout_input_source() {
  sim::Model& m = sim::desktop().model();
  std::lock_guard lock(m.mutex);
  if (m.take_fault(Call::CopyCurrentAsciiCapableKeyboardLayoutInputSource)) return {};
  if (!m.keyboard_layout) return {};
  const std::vector<std::uint8_t> bytes = m.keyboard_layout->to_layout_data();
  return InputSource(std::make_shared<const InputSourceObject>(InputSourceObject{cf::data_create(bytes)}));
}

cf::Data get_input_source_property(const InputSource& source, InputSourceProperty property) {
  sim::Model& m = sim::desktop().model();
  {
    // Held only to take the fault: the source has its own bytes.
    std::lock_guard lock(m.mutex);
    if (m.take_fault(Call::GetInputSourceProperty)) return {};
  }
  if (!source) return {};
  switch (property) {
    case InputSourceProperty::UnicodeKeyLayoutData:
      return source->layout_data;
  }
  return {};
}

std::uint8_t get_kbd_type() {
  sim::Model& m = sim::desktop().model();
  std::lock_guard lock(m.mutex);
  return m.keyboard_type;
}

OSStatus key_translate(const std::uint8_t* key_layout, std::uint16_t virtual_key_code,
                       std::uint16_t key_action, std::uint32_t modifier_key_state,
                       std::uint32_t /*keyboard_type*/, std::uint32_t /*key_translate_options*/,
                       std::uint32_t& /*dead_key_state*/, std::span<cf::UniChar> output,
                       std::size_t& actual_length) {
  actual_length = 0;
  {
    sim::Model& m = sim::desktop().model();
    std::lock_guard lock(m.mutex);
    if (auto code = m.take_fault(Call::KeyTranslate, virtual_key_code)) return *code;
  }
  if (key_layout == nullptr || key_action > key_action_display) return param_err;
  // A key released types nothing.
  if (key_action == key_action_up) return no_err;
  // Shift adds 1 and Option 2, so both give level 3; other modifiers change nothing.
  const unsigned level = ((modifier_key_state & modifier_shift) ? 1u : 0u) |
                         ((modifier_key_state & modifier_option) ? 2u : 0u);
  const std::optional<std::u16string> text = sim::layout_data_key_text(key_layout, virtual_key_code, level);
  if (!text) return param_err;
  // Nothing is written when the text does not fit, and `actual_length` stays 0.
  if (text->size() > output.size()) return output_buffer_too_small;
  std::copy(text->begin(), text->end(), output.begin());
  actual_length = text->size();
  return no_err;
}

}  // namespace drovik::macos::carbon
