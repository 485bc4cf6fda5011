#pragma once
// An AuthManager against fake-hosted: a private home, a keychain in
// memory, a clock the test sets, and a blocking pool; coroutines run to
// their end on the test's thread.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/account/auth_manager.h"
#include "app/secure/secure_storage.h"
#include "common/async/blocking_pool.h"
#include "common/async/run_blocking.h"
#include "common/keyring/keyring.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace account_testing {

using quenlor::testing::FakeHosted;
using quenlor::testing::HostedJson;

struct AccountFixture : ::testing::Test {
  FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  quenlor::async::BlockingPool pool{4};
  std::shared_ptr<quenlor::keyring::MemoryKeyringStore> keychain =
      std::make_shared<quenlor::keyring::MemoryKeyringStore>();
  std::atomic<std::int64_t> clock{quenlor::testing::hosted_now()};
  std::shared_ptr<quenlor::app::AuthManager> auth = make_manager();

  std::shared_ptr<quenlor::app::AuthManager> make_manager() {
    quenlor::app::AuthManager::Options options;
    options.settings = quenlor::app::AccountSettings::from_environment();
    options.pool = &pool;
    options.keychain = keychain;
    options.home = home.path();
    options.now = [this] { return clock.load(); };
    return std::make_shared<quenlor::app::AuthManager>(std::move(options));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return quenlor::async::run_blocking(std::move(task));
  }
  // The text a step fails with, "no error" when it does not.
  template <class T>
  std::string error_of(boost::asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // A user of the backend who signs in with a password.
  void add_user(const std::string& email, const std::string& password, const HostedJson& confirmed_at = nullptr,
                const std::string& id = "user-7") {
    HostedJson users = hosted.state()["auth"]["users"];
    users[email] = {{"id", id}, {"password", password}, {"confirmed_at", confirmed_at}};
    hosted.merge_state({{"auth", {{"users", users}}}});
  }

  // A session signed in by password.
  quenlor::app::AuthState sign_in(const std::string& email = "ann@example.com") {
    add_user(email, "pw");
    return run(auth->login_email_password(email, "pw"));
  }
};

}  // namespace account_testing
