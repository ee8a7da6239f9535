// The profile library and template catalogue commands: each reads its arguments, runs one cloud request (or one
// listing walk) on the blocking pool through run_cloud_call, and answers with the record in its member order or
// with the command error record. Nothing is kept between calls: the page holds the library, the service stores it.

#include "account/profiles.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "account/profile_cloud.hpp"
#include "account/session.hpp"

namespace tovix_lib::profiles {

namespace {

using session::launch_cloud_call;
using tovix::json::field;

// Argument records; each is also read from an array of its values in this order.
struct ListArgs {
  std::string language;

  static auto json_record() {
    return tovix::json::record("ListArgs", field("language", &ListArgs::language)).accept_array();
  }
};

struct GetArgs {
  std::string profile_id;
  std::string language;

  static auto json_record() {
    return tovix::json::record("GetArgs", field("profileId", &GetArgs::profile_id),
                               field("language", &GetArgs::language))
        .accept_array();
  }
};

struct CreateArgs {
  ProfileConfig config;
  std::string language;

  static auto json_record() {
    return tovix::json::record("CreateArgs", field("config", &CreateArgs::config).read_with(read_config_field),
                               field("language", &CreateArgs::language))
        .accept_array();
  }
};

struct SaveArgs {
  std::string profile_id;
  std::uint32_t base_version = 0;  // the currentVersion the page edited
  ProfileConfig config;
  std::string language;

  static auto json_record() {
    return tovix::json::record(
               "SaveArgs", field("profileId", &SaveArgs::profile_id), field("baseVersion", &SaveArgs::base_version),
               field("config", &SaveArgs::config).read_with(read_config_field), field("language", &SaveArgs::language))
        .accept_array();
  }
};

struct TemplateImportArgs {
  std::string slug;
  std::string name;
  std::string language;

  static auto json_record() {
    return tovix::json::record("TemplateImportArgs", field("slug", &TemplateImportArgs::slug),
                               field("name", &TemplateImportArgs::name),
                               field("language", &TemplateImportArgs::language))
        .accept_array();
  }
};

struct TemplateListArgs {
  std::string language;
  ProfileTemplateFilters filters;  // absent: no filters; null is refused

  static auto json_record() {
    return tovix::json::record("TemplateListArgs", field("language", &TemplateListArgs::language),
                               field("filters", &TemplateListArgs::filters).or_default())
        .accept_array();
  }
};

struct TemplateGetArgs {
  std::string slug;
  std::string language;

  static auto json_record() {
    return tovix::json::record("TemplateGetArgs", field("slug", &TemplateGetArgs::slug),
                               field("language", &TemplateGetArgs::language))
        .accept_array();
  }
};

// A command on one profile of the library: the cloud call `act` on the profile the arguments name.
template <class Act>
void launch_on_profile(tovix::shell::Invocation& call, Act act) {
  launch_cloud_call<GetArgs>(call,
                             [act](ApiClient& api, const GetArgs& a) { return act(api, a.profile_id, a.language); });
}

}  // namespace

void profiles_list(tovix::shell::Invocation call) {
  launch_cloud_call<ListArgs>(call, [](ApiClient& api, const ListArgs& a) { return list_profiles(api, a.language); });
}

void profile_get(tovix::shell::Invocation call) { launch_on_profile(call, get_profile); }

void profile_create(tovix::shell::Invocation call) {
  launch_cloud_call<CreateArgs>(
      call, [](ApiClient& api, const CreateArgs& a) { return create_profile(api, a.config, a.language); });
}

void profile_save(tovix::shell::Invocation call) {
  launch_cloud_call<SaveArgs>(call, [](ApiClient& api, const SaveArgs& a) {
    return save_profile(api, a.profile_id, a.base_version, a.config, a.language);
  });
}

void profile_duplicate(tovix::shell::Invocation call) { launch_on_profile(call, duplicate_profile); }

void profile_delete(tovix::shell::Invocation call) { launch_on_profile(call, delete_profile); }

void profile_templates_list(tovix::shell::Invocation call) {
  launch_cloud_call<TemplateListArgs>(call, [](ApiClient& api, const TemplateListArgs& a) {
    return list_profile_templates(api, a.filters, a.language);
  });
}

void profile_template_get(tovix::shell::Invocation call) {
  launch_cloud_call<TemplateGetArgs>(
      call, [](ApiClient& api, const TemplateGetArgs& a) { return get_profile_template(api, a.slug, a.language); });
}

void profile_template_import(tovix::shell::Invocation call) {
  launch_cloud_call<TemplateImportArgs>(call, [](ApiClient& api, const TemplateImportArgs& a) {
    return import_profile_template(api, a.slug, a.name, a.language);
  });
}

}  // namespace tovix_lib::profiles
