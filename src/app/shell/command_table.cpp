// The IPC command table: every command the web view may call, in the order
// they are registered, which groups them by area. Each row names where it
// runs (commands.h); areas bind the rows they own and add their developer
// commands at the end, marked as such.
#include "app/shell/commands.h"

namespace quenlor::app {
namespace command_table_detail {

constexpr CommandRow kCommandTable[] = {
    // start the TWS bridge process (twslink) for a host and TWS port
    {"start_ibtws_service", RunsOn::runtime, false},
    // stop the running TWS bridge process
    {"stop_ibtws_service", RunsOn::runtime, false},
    // read the TWS bridge log file
    {"read_ibtws_log", RunsOn::runtime, false},
    // request TWS account data through the bridge
    {"request_tws_account", RunsOn::runtime, false},
    // search stocks on TWS through the bridge
    {"search_stock_on_tws", RunsOn::runtime, false},
    // send one synchronous TWS bridge command with a time-out
    {"run_tws_sync_cmd", RunsOn::runtime, false},
    // chart data for a TWS contract, bar size, series and indicators
    {"get_tws_chart_data", RunsOn::runtime, false},
    // start the Futu bridge process (futulink) for a host and OpenD port
    {"start_futu_service", RunsOn::runtime, false},
    // stop the running Futu bridge process
    {"stop_futu_service", RunsOn::runtime, false},
    // request Futu account data through the bridge
    {"request_futu_account", RunsOn::runtime, false},
    // read the Futu bridge log file
    {"read_futu_log", RunsOn::runtime, false},
    // whether the Futu bridge is connected
    {"is_futu_connected", RunsOn::runtime, false},
    // current sign-in state
    {"auth_get_state", RunsOn::runtime, false},
    // sign out; clears the dock badge
    {"auth_logout", RunsOn::runtime, false},
    // sign in with e-mail and password
    {"auth_login_email_password", RunsOn::runtime, false},
    // record that onboarding was seen
    {"auth_mark_onboarding_seen", RunsOn::runtime, false},
    // send a one-time sign-in code by e-mail
    {"auth_send_otp_email", RunsOn::runtime, false},
    // verify the e-mailed one-time code and sign in
    {"auth_verify_otp_email", RunsOn::runtime, false},
    // current access token
    {"auth_get_access_token", RunsOn::runtime, false},
    // fetch the profile again from the application API
    {"auth_refresh_profile", RunsOn::runtime, false},
    // store the LLM provider and credentials for the agents
    {"setup_llm_config", RunsOn::runtime, false},
    // start the notification polling task
    {"start_notification_daemon_command", RunsOn::runtime, false},
    // stop the notification polling task
    {"stop_notification_daemon_command", RunsOn::runtime, false},
    // set the state of one notification
    {"set_notification_state", RunsOn::runtime, false},
    // set the state of all notifications
    {"set_all_notifications_state", RunsOn::runtime, false},
    // set the state of a batch of notifications
    {"set_notifications_state_batch", RunsOn::runtime, false},
    // fetch one page of notifications
    {"fetch_notifications_page", RunsOn::runtime, false},
    // verify an API key against a provider
    {"api_verify_key", RunsOn::runtime, false},
    // information on formula indicators
    {"get_indicator_info", RunsOn::runtime, false},
    // dashboard payload by type and id
    {"get_dashboard_data", RunsOn::runtime, false},
    // chart payload by chart id, form data and data source
    {"get_chart_data", RunsOn::runtime, false},
    // whether the named datasets are available
    {"dashboard_datasets_available", RunsOn::runtime, false},
    // portfolio chart series of a script run
    {"get_portfolio_chart_data", RunsOn::runtime, false},
    // open a Grafyn chart-monitor session for a script
    {"open_grafyn_session", RunsOn::runtime, false},
    // select the active ticker of a Grafyn session
    {"select_grafyn_ticker", RunsOn::runtime, false},
    // market status of a Grafyn session
    {"grafyn_market_status", RunsOn::runtime, false},
    // set the indicator series of a Grafyn session
    {"set_grafyn_indicators", RunsOn::runtime, false},
    // close a Grafyn session
    {"close_grafyn_session", RunsOn::runtime, false},
    // run a formula backtest
    {"run_zir_backtest", RunsOn::runtime, false},
    // run a formula backtest through the formula tool server
    {"run_zir_backtest_via_mcp", RunsOn::runtime, false},
    // run a formula scan
    {"run_zir_scan", RunsOn::runtime, false},
    // run a formula exploration
    {"run_zir_explore", RunsOn::runtime, false},
    // start a live formula run
    {"run_zir_live", RunsOn::runtime, false},
    // strategy dashboard from the run cache
    {"get_strategy_dashboard_from_cache", RunsOn::runtime, false},
    // save a strategy chart image from a data URL
    {"save_strategy_chart_image", RunsOn::runtime, false},
    // start a live strategy session
    {"live_session_start", RunsOn::runtime, false},
    // arm a live session for order placement
    {"live_session_arm", RunsOn::runtime, false},
    // disarm a live session (optionally cancel orders, flatten)
    {"live_session_disarm", RunsOn::runtime, false},
    // flatten the positions of a live session
    {"live_session_flatten", RunsOn::runtime, false},
    // dismiss a stopped live session
    {"live_session_dismiss", RunsOn::runtime, false},
    // pause a live session
    {"live_session_pause", RunsOn::runtime, false},
    // resume a paused live session
    {"live_session_resume", RunsOn::runtime, false},
    // change the capital allocated to a live session
    {"live_session_set_allocation", RunsOn::runtime, false},
    // tighten the stop of a live session position
    {"live_session_tighten_stop", RunsOn::runtime, false},
    // list live sessions
    {"live_session_list", RunsOn::runtime, false},
    // one live session with its last frontier and run state
    {"live_session_get", RunsOn::runtime, false},
    // take over persisted live sessions after a restart
    {"live_session_rehydrate", RunsOn::runtime, false},
    // prepare and check a script for live use
    {"live_eligibility_prepare", RunsOn::runtime, false},
    // minimum-capital estimate for a live script
    {"live_min_capital_estimate", RunsOn::runtime, false},
    // status of the shared execution market-data providers and their leases
    {"execution_market_data_status", RunsOn::runtime, false},
    // replay capabilities of a provider and tickers
    {"replay_capabilities", RunsOn::runtime, false},
    // list replay datasets
    {"replay_dataset_list", RunsOn::runtime, false},
    // one replay dataset
    {"replay_dataset_get", RunsOn::runtime, false},
    // prepare a replay dataset
    {"replay_dataset_prepare", RunsOn::runtime, false},
    // delete a replay dataset (id confirmed twice)
    {"replay_dataset_delete", RunsOn::runtime, false},
    // start a replay run from a Grafyn session
    {"live_replay_start_from_grafyn", RunsOn::runtime, false},
    // list broker accounts of a provider
    {"broker_list_accounts", RunsOn::runtime, false},
    // broker account snapshot
    {"broker_account_snapshot", RunsOn::runtime, false},
    // capital already allocated and still available on an account
    {"broker_allocation_capacity", RunsOn::runtime, false},
    // broker positions
    {"broker_list_positions", RunsOn::runtime, false},
    // open broker orders
    {"broker_list_orders", RunsOn::runtime, false},
    // completed broker orders
    {"broker_list_completed_orders", RunsOn::runtime, false},
    // broker executions
    {"broker_list_executions", RunsOn::runtime, false},
    // read the live allocation store
    {"allocation_read", RunsOn::runtime, false},
    // write the live allocation store
    {"allocation_write", RunsOn::runtime, false},
    // start or resume an agent conversation
    {"start_agent_conversation", RunsOn::runtime, false},
    // stop an agent conversation
    {"stop_agent_conversation", RunsOn::runtime, false},
    // list the live agent sessions
    {"list_live_agent_sessions", RunsOn::runtime, false},
    // find the conversation bound to a UI thread
    {"resolve_agent_ui_session", RunsOn::runtime, false},
    // last messages of a conversation, paged
    {"get_last_n_messages", RunsOn::runtime, false},
    // send a user message to an agent conversation
    {"send_agent_message", RunsOn::runtime, false},
    // resume an interrupted agent turn
    {"resume_agent_turn", RunsOn::runtime, false},
    // answer an agent approval request
    {"submit_agent_approval", RunsOn::runtime, false},
    // interrupt the running agent turn
    {"interrupt_agent", RunsOn::runtime, false},
    // steer a queued message into the running turn
    {"steer_agent_message", RunsOn::runtime, false},
    // list agent conversations of a workspace and project
    {"list_agent_conversations", RunsOn::runtime, false},
    // remove data of workspaces and evolution sessions that no longer exist
    {"cleanup_workspaces", RunsOn::runtime, false},
    // delete hosted scheduled tasks that no local workspace owns
    {"cleanup_orphan_cron_tasks", RunsOn::runtime, false},
    // start the screen-capture task
    {"start_capture_daemon_command", RunsOn::runtime, false},
    // stop the screen-capture task
    {"stop_capture_daemon_command", RunsOn::runtime, false},
    // add a capture source
    {"add_capture_source_command", RunsOn::runtime, false},
    // remove a capture source
    {"remove_capture_source_command", RunsOn::runtime, false},
    // frames of a capture source
    {"get_frames_command", RunsOn::runtime, false},
    // list capturable windows of other applications
    {"get_external_windows", RunsOn::runtime, false},
    // search the workspace context
    {"search_context", RunsOn::runtime, false},
    // content of a context resource by its app URI
    {"get_context_content", RunsOn::runtime, false},
    // skills catalogue metadata by category
    {"fetch_skills_metadata", RunsOn::runtime, false},
    // run the pre-open in-play watchlist refresh
    {"run_inplay_refresh", RunsOn::runtime, false},
    // register the day-trading schedule of a watchlist
    {"day_trading_register_watchlist_schedule", RunsOn::runtime, false},
    // synchronise all day-trading watchlist schedules
    {"day_trading_sync_watchlist_schedules", RunsOn::runtime, false},
    // unregister the day-trading schedule of a watchlist
    {"day_trading_unregister_watchlist_schedule", RunsOn::runtime, false},
    // register the end-of-day schedule of a watchlist
    {"eod_register_watchlist_schedule", RunsOn::runtime, false},
    // synchronise all end-of-day watchlist schedules
    {"eod_sync_watchlist_schedules", RunsOn::runtime, false},
    // unregister the end-of-day schedule of a watchlist
    {"eod_unregister_watchlist_schedule", RunsOn::runtime, false},
    // register the end-of-day refresh of a dashboard
    {"dashboard_register_eod_schedule", RunsOn::runtime, false},
    // unregister the end-of-day refresh of a dashboard
    {"dashboard_unregister_eod_schedule", RunsOn::runtime, false},
    // run a scheduled task now
    {"schedule_run_task_now", RunsOn::runtime, false},
    // usage statistics
    {"usage_get_usage_stats", RunsOn::runtime, false},
    // privacy preferences
    {"usage_get_preferences", RunsOn::runtime, false},
    // set the data-sharing preference
    {"usage_set_preferences", RunsOn::runtime, false},
    // subscribe to realtime bars
    {"subscribe_realtime_bars", RunsOn::runtime, false},
    // cancel a realtime bar subscription
    {"unsubscribe_realtime_bars", RunsOn::runtime, false},
    // search financial symbols
    {"search_financial_symbols", RunsOn::runtime, false},
    // symbol search categories
    {"get_supported_symbol_search_categories", RunsOn::runtime, false},
    // resolve symbols to names
    {"resolve_symbol_names", RunsOn::runtime, false},
    // refresh the local symbol index
    {"refresh_symbol_index", RunsOn::runtime, false},
    // list watchlists
    {"list_watchlists", RunsOn::runtime, false},
    // upcoming market and manual events of a workspace
    {"get_upcoming_workspace_events", RunsOn::runtime, false},
    // personalised learning feed
    {"get_personalized_learning_feed", RunsOn::runtime, false},
    // run a formula exploration over a watchlist
    {"run_watchlist_exploration", RunsOn::runtime, false},
    // read the encrypted watchlist store
    {"watchlist_read", RunsOn::runtime, false},
    // write the encrypted watchlist store
    {"watchlist_write", RunsOn::runtime, false},
    // read the encrypted dashboard store
    {"dashboard_read", RunsOn::runtime, false},
    // write the encrypted dashboard store
    {"dashboard_write", RunsOn::runtime, false},
    // read the history of a dashboard
    {"dashboard_history_read", RunsOn::runtime, false},
    // append a snapshot to a dashboard history
    {"dashboard_history_append", RunsOn::runtime, false},
    // clear a dashboard history
    {"dashboard_history_clear", RunsOn::runtime, false},
    // dates of a dashboard history
    {"dashboard_history_dates", RunsOn::runtime, false},
    // whether the TWS bridge is connected
    {"is_tws_connected", RunsOn::runtime, false},
    // daily bars from the maker's data service
    {"get_vesko_daily_data", RunsOn::runtime, false},
    // financial chart data of a symbol with indicators
    {"get_financial_chart_data", RunsOn::runtime, false},
    // the get-started documents
    {"get_started_docs_read", RunsOn::runtime, false},
    // synchronise the get-started documents
    {"sync_get_started_docs", RunsOn::runtime, false},
    // create a strategy evolution session
    {"vazozizuvir_create_session", RunsOn::runtime, false},
    // run one evolution step
    {"vazozizuvir_evolve_step", RunsOn::runtime, false},
    // statistics of an evolution session
    {"vazozizuvir_get_stats", RunsOn::runtime, false},
    // run evolution iterations and wait
    {"vazozizuvir_run_iterations", RunsOn::runtime, false},
    // run evolution iterations in the background
    {"vazozizuvir_run_iterations_async", RunsOn::runtime, false},
    // summarise the experience of an evolution session
    {"vazozizuvir_analyze_experience", RunsOn::runtime, false},
    // cancel an evolution session
    {"vazozizuvir_cancel_session", RunsOn::runtime, false},
    // close an evolution session
    {"vazozizuvir_close_session", RunsOn::runtime, false},
    // restore a persisted evolution session
    {"vazozizuvir_rehydrate_session", RunsOn::runtime, false},
    // check for updates now
    {"updater_check_for_updates", RunsOn::runtime, false},
    // current updater status
    {"updater_get_status", RunsOn::main, false},
    // install the downloaded update
    {"updater_install_downloaded_update", RunsOn::runtime, false},
    // turn an agent's UI action into its view payload
    {"enrich_ui_action", RunsOn::runtime, false},
    // which UI actions are available to a conversation
    {"get_ui_action_availability", RunsOn::runtime, false},
    // open the web inspector (always refused)
    {"webview_open_devtools", RunsOn::main, false},
    // reload the calling window's web view
    {"webview_reload_current", RunsOn::main, false},
    // whether this is a debug build (always false)
    {"menu_is_debug_build", RunsOn::main, false},
    // replace the recent-documents list of the application menu
    {"menu_refresh_recent_docs", RunsOn::main, false},
    // transcribe a whole audio recording
    {"transcribe_audio_full", RunsOn::runtime, false},
    // transcribe one audio chunk
    {"transcribe_audio_chunk", RunsOn::runtime, false},
    // TWS health snapshot
    {"tws_status_snapshot", RunsOn::main, false},
    // search workspace documents, charts and watchlists
    {"search_workspace_content", RunsOn::runtime, false},
    // speak a test trade alert
    {"test_trade_alert_audio", RunsOn::runtime, false},
    // set trade alert preferences
    {"set_trade_alert_preferences", RunsOn::main, false},
    // set or clear the dock badge number
    {"set_dock_badge_count", RunsOn::main, false},
    // show a system notification
    {"show_system_notification", RunsOn::main, false},
    // ask for attention when the window is not focused
    {"notify_user_attention", RunsOn::main, false},
    // ---- developer commands of the areas (in every build)
    // open a live chart session from resolved symbols, scripts and providers
    {"grafyn_monitor_open", RunsOn::runtime, true},
};

}  // namespace command_table_detail

std::span<const CommandRow> command_table() { return command_table_detail::kCommandTable; }

}  // namespace quenlor::app
