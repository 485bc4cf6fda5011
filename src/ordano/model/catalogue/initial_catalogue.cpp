// The catalogue compiled into the program, in the models endpoint's form.
// Base prompts are left null here and filled from the model families.
#include "ordano/model/catalogue/models_manager.h"

namespace ordano {

// Supplies the JSON that initial_catalogue() parses into the manager's first model list, before a
// refresh replaces it. It must stay valid for ModelsResponse, because a decoding failure there
// yields an empty list rather than an error. Entries stand in rising "priority", 0 to 8, and
// build_available_models sorts on that number, so 0 comes first. Each non-null "upgrade" names
// another slug of this list, and each "default_reasoning_level" appears among that entry's
// supported levels; keep both true when editing. The header's extern declaration gives this const
// external linkage, so the include is needed. The text must not contain the raw string's closing
// delimiter.
const std::string_view kInitialCatalogueJson = R"json({
  "models": [
    {
      "slug": "zuz-5.1-ordano-max",
      "display_name": "zuz-5.1-ordano-max",
      "description": "Latest Ordano-optimized flagship for deep and fast reasoning.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "low",
          "description": "Fast responses with lighter reasoning"
        },
        {
          "effort": "medium",
          "description": "Balances speed and reasoning depth for everyday tasks"
        },
        {
          "effort": "high",
          "description": "Greater reasoning depth for complex problems"
        },
        {
          "effort": "xhigh",
          "description": "Extra high reasoning depth for complex problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "list",
      "minimal_client_version": [
        0,
        62,
        0
      ],
      "supported_in_api": true,
      "priority": 0,
      "upgrade": null,
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "tokens",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5.1-ordano",
      "display_name": "zuz-5.1-ordano",
      "description": "Optimized for ordano.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "low",
          "description": "Fastest responses with limited reasoning"
        },
        {
          "effort": "medium",
          "description": "Dynamically adjusts reasoning based on the task"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "list",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 1,
      "upgrade": "zuz-5.1-ordano-max",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "tokens",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5.1-ordano-mini",
      "display_name": "zuz-5.1-ordano-mini",
      "description": "Optimized for ordano. Cheaper, faster, but less capable.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "medium",
          "description": "Dynamically adjusts reasoning based on the task"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "list",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 2,
      "upgrade": "zuz-5.1-ordano-max",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "tokens",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5.2",
      "display_name": "zuz-5.2",
      "description": "Latest frontier model with improvements across knowledge, reasoning and coding",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "low",
          "description": "Balances speed with some reasoning; useful for straightforward queries and short explanations"
        },
        {
          "effort": "medium",
          "description": "Provides a solid balance of reasoning depth and latency for general-purpose tasks"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        },
        {
          "effort": "xhigh",
          "description": "Extra high reasoning for complex problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "list",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 3,
      "upgrade": null,
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": true,
      "default_verbosity": "low",
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "bytes",
        "limit": 10000
      },
      "supports_parallel_tool_calls": true,
      "context_window": 272000,
      "reasoning_summary_format": "none",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5.1",
      "display_name": "zuz-5.1",
      "description": "Broad world knowledge with strong general reasoning.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "low",
          "description": "Balances speed with some reasoning; useful for straightforward queries and short explanations"
        },
        {
          "effort": "medium",
          "description": "Provides a solid balance of reasoning depth and latency for general-purpose tasks"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "list",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 4,
      "upgrade": "zuz-5.1-ordano-max",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": true,
      "default_verbosity": "low",
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "bytes",
        "limit": 10000
      },
      "supports_parallel_tool_calls": true,
      "context_window": 272000,
      "reasoning_summary_format": "none",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5-ordano-mini",
      "display_name": "zuz-5-ordano-mini",
      "description": "Optimized for ordano. Cheaper, faster, but less capable.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "medium",
          "description": "Dynamically adjusts reasoning based on the task"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "hide",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 5,
      "upgrade": "zuz-5.1-ordano-mini",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "tokens",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5-ordano",
      "display_name": "zuz-5-ordano",
      "description": "Optimized for ordano.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "low",
          "description": "Fastest responses with limited reasoning"
        },
        {
          "effort": "medium",
          "description": "Dynamically adjusts reasoning based on the task"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "shell_command",
      "visibility": "hide",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 6,
      "upgrade": "zuz-5.1-ordano-max",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": "freeform",
      "truncation_policy": {
        "mode": "tokens",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    },
    {
      "slug": "zuz-5",
      "display_name": "zuz-5",
      "description": "Broad world knowledge with strong general reasoning.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "minimal",
          "description": "Fastest responses with little reasoning"
        },
        {
          "effort": "low",
          "description": "Balances speed with some reasoning; useful for straightforward queries and short explanations"
        },
        {
          "effort": "medium",
          "description": "Provides a solid balance of reasoning depth and latency for general-purpose tasks"
        },
        {
          "effort": "high",
          "description": "Maximizes reasoning depth for complex or ambiguous problems"
        }
      ],
      "shell_type": "default",
      "visibility": "hide",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 7,
      "upgrade": "zuz-5.1-ordano-max",
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": true,
      "default_verbosity": null,
      "apply_patch_tool_type": null,
      "truncation_policy": {
        "mode": "bytes",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 272000,
      "reasoning_summary_format": "none",
      "experimental_supported_tools": []
    },
    {
      "slug": "ordano-mini-latest",
      "display_name": "ordano-mini-latest",
      "description": "Legacy Ordano mini model.",
      "default_reasoning_level": "medium",
      "supported_reasoning_levels": [
        {
          "effort": "minimal",
          "description": "Fastest responses with little reasoning"
        },
        {
          "effort": "low",
          "description": "Balances speed with some reasoning; useful for straightforward queries and short explanations"
        },
        {
          "effort": "medium",
          "description": "Provides a solid balance of reasoning depth and latency for general-purpose tasks"
        }
      ],
      "shell_type": "local",
      "visibility": "hide",
      "minimal_client_version": [
        0,
        60,
        0
      ],
      "supported_in_api": true,
      "priority": 8,
      "upgrade": null,
      "base_instructions": null,
      "supports_reasoning_summaries": true,
      "support_verbosity": false,
      "default_verbosity": null,
      "apply_patch_tool_type": null,
      "truncation_policy": {
        "mode": "bytes",
        "limit": 10000
      },
      "supports_parallel_tool_calls": false,
      "context_window": 200000,
      "reasoning_summary_format": "experimental",
      "experimental_supported_tools": []
    }
  ]
})json";

}  // namespace ordano
