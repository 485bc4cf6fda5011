/*
 * These tests pin the texts in which instructions are handed to the model, and the check that
 * recognises such texts again. Wrapping makes a message item from a user, developer or skill text;
 * recognition looks at a message's parts and tests how a single text begins. The last test puts
 * the pieces together as the opening items of a conversation and checks their order.
 */
#include "ordano/context/instructions.h"

#include <gtest/gtest.h>

namespace {

using ordano::ContentItem;

// Makes one input text part for each string, so the number of arguments is the number of parts
// that recognition sees.
std::vector<ContentItem> texts(std::initializer_list<std::string> parts) {
  std::vector<ContentItem> out;
  for (const auto& p : parts) out.push_back(ContentItem{ContentItem::InputText{p, std::nullopt}});
  return out;
}

TEST(InstructionItems, WrappersAndRoles) {
  const auto user = ordano::UserInstructions{"/w", "X"}.to_response_item();
  const auto& u = std::get<ordano::ResponseItem::Message>(user.value);
  EXPECT_EQ(u.role, "user");
  ASSERT_EQ(u.content.size(), 1u);
  EXPECT_EQ(std::get<ContentItem::InputText>(u.content[0].value).text,
            "# AGENTS.md instructions for /w\n\n<INSTRUCTIONS>\nX\n</INSTRUCTIONS>");
  // With an empty directory the space after "for" stays. Recognition needs that space, as the case
  // without it below shows.
  EXPECT_EQ((ordano::UserInstructions{"", "X"}.wrapped_text()),
            "# AGENTS.md instructions for \n\n<INSTRUCTIONS>\nX\n</INSTRUCTIONS>");

  const auto dev = ordano::DeveloperInstructions{"be brief"}.to_response_item();
  const auto& d = std::get<ordano::ResponseItem::Message>(dev.value);
  // Developer text goes out unwrapped under its own role; the role is all that sets it apart.
  EXPECT_EQ(d.role, "developer");
  EXPECT_EQ(std::get<ContentItem::InputText>(d.content.at(0).value).text, "be brief");

  // A skill file ending in a newline leaves an empty line before the close.
  EXPECT_EQ((ordano::SkillInstructions{"plan", "/s/SKILL.md", "---\nname: plan\n---\nbody\n"}.wrapped_text()),
            "<skill>\n<name>plan</name>\n<path>/s/SKILL.md</path>\n---\nname: plan\n---\nbody\n\n</skill>");
}

TEST(InstructionItems, Recognition) {
  struct Case {
    std::vector<ContentItem> content;
    bool user;
    bool skill;
  };
  // The first part alone would count as a skill. The image makes it two parts, which must be
  // enough to refuse it.
  std::vector<ContentItem> image = texts({"<skill>"});
  image.push_back(ContentItem{ContentItem::InputImage{"data:", std::nullopt}});
  // A match needs exactly one part, of the input text kind, with the right beginning in the right
  // case. Only the beginning counts: "<skill" passes without its bracket, and
  // "<user_instructions>old" without a closing tag. An output text with the same words does not
  // match.
  const Case cases[] = {
      {texts({"# AGENTS.md instructions for /w\n\n<INSTRUCTIONS>\nX\n</INSTRUCTIONS>"}), true, false},
      {texts({"<user_instructions>old"}), true, false},
      {texts({"# AGENTS.md instructions for"}), false, false},  // no trailing space
      {texts({"<skill"}), false, true},
      {texts({"<Skill>"}), false, false},
      {texts({"<skill>", "<skill>"}), false, false},  // two parts
      {image, false, false},
      {{ContentItem{ContentItem::OutputText{"<skill>"}}}, false, false},
      {{}, false, false},
  };
  // The cases have no names, so the index is printed to tell which one failed.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ordano::UserInstructions::is_user_instructions(cases[i].content), cases[i].user) << i;
    EXPECT_EQ(ordano::SkillInstructions::is_skill_instructions(cases[i].content), cases[i].skill) << i;
  }
}

}  // namespace

namespace {

// Checks the role and returns the first part's text. A failed role check doesn't stop the test, so
// the text is still compared and reported.
std::string only_text(const ordano::ResponseItem& item, const std::string& role) {
  const auto& m = std::get<ordano::ResponseItem::Message>(item.value);
  EXPECT_EQ(m.role, role);
  return std::get<ordano::ContentItem::InputText>(m.content.at(0).value).text;
}

TEST(InitialContext, DeveloperThenUserThenEnvironment) {
  ordano::TurnContextItem turn;
  turn.cwd = "/w";
  turn.approval_policy = ordano::AskForApproval::OnRequest;
  turn.sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  ordano::Shell bash;
  bash.shell_type = ordano::ShellType::Bash;

  auto items = ordano::build_initial_context(turn, std::string("dev"), std::string("X"), bash);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(only_text(items[0], "developer"), "dev");
  EXPECT_EQ(only_text(items[1], "user"), "# AGENTS.md instructions for /w\n\n<INSTRUCTIONS>\nX\n</INSTRUCTIONS>");
  // Only the beginning is compared, enough to show which item this is and that it took the turn's
  // directory.
  EXPECT_TRUE(only_text(items[2], "user").starts_with("<environment_context>\n  <cwd>/w</cwd>"));

  // A missing text gives no item at all, not an empty message. The environment item does not
  // depend on either text, so it is the one left.
  items = ordano::build_initial_context(turn, std::nullopt, std::nullopt, bash);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(only_text(items[0], "user").starts_with("<environment_context>"));
}

}  // namespace
