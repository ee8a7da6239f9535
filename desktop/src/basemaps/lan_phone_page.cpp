/*
 * Holds the phone's side of an upload as one constant HTML document. Its script reads the token
 * from the page's own "t" query value: without one it shows the pairing banner, with one it pings
 * and ignores the outcome. Each chosen file then gets its own row, newest on top, and its own
 * POST, so one failure leaves the others running. A row turns to done only when the answer's JSON
 * has ok === true, and a failed one shows the answer's code if there is one; an answer that is not
 * JSON is judged by its HTTP status.
 */
#include "basemaps/lan_phone_page.hpp"

namespace tovix_lib::lan_upload {
namespace {

// Inline style and script only: the phone may have no route to anything but this server.
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Tovix</title>
<style>
*{box-sizing:border-box}
body{margin:0;background:#0f1115;color:#e7e9ee;font:16px/1.5 system-ui,-apple-system,"Segoe UI",sans-serif}
main{max-width:460px;margin:0 auto;padding:24px 16px}
h1{margin:0 0 4px;font-size:24px}
.sub{margin:0 0 16px;color:#9aa0ad}
.banner{display:none;margin:0 0 16px;padding:12px;border-radius:10px;background:#3b1d1d;color:#f87171}
.card{background:#171a21;border:1px solid #262b36;border-radius:14px;padding:16px}
.pick{display:block;padding:28px 12px;border:2px dashed #262b36;border-radius:12px;text-align:center;cursor:pointer;font-weight:600}
#file{display:none}
ul{list-style:none;margin:12px 0 0;padding:0}
li{display:flex;justify-content:space-between;gap:12px;padding:8px 0;border-top:1px solid #262b36}
.name{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;min-width:0}
.state{flex:none}
.work{color:#9aa0ad}.ok{color:#4ade80}.bad{color:#f87171}
</style>
</head>
<body>
<main>
<h1>Tovix</h1>
<p class="sub" id="sub"></p>
<p class="banner" id="banner"></p>
<div class="card">
<label class="pick" for="file" id="pick"></label>
<input type="file" id="file" accept="image/*" multiple>
<ul id="list"></ul>
</div>
</main>
<script>
(function () {
  var zh = (navigator.language || "").toLowerCase().indexOf("zh") === 0;
  var T = zh ? {
    sub: "上传截图作为底图。", pick: "选择截图…",
    banner: "请在桌面端打开「扫码上传」并重新扫码配对。",
    busy: "上传中…", done: "完成", failed: "失败"
  } : {
    sub: "Upload a screenshot as a base map.", pick: "Choose screenshots…",
    banner: "Open “Scan to upload” on the desktop and scan again to pair.",
    busy: "Uploading…", done: "Done", failed: "Failed"
  };
  document.documentElement.lang = zh ? "zh" : "en";
  var $ = function (id) { return document.getElementById(id); };
  $("sub").textContent = T.sub;
  $("pick").textContent = T.pick;
  $("banner").textContent = T.banner;
  var token = new URLSearchParams(location.search).get("t") || "";
  if (!token) {
    $("banner").style.display = "block";
  } else {
    fetch("/api/ping?t=" + encodeURIComponent(token)).catch(function () {});
  }
  function row(name) {
    var li = document.createElement("li");
    var n = document.createElement("span");
    n.className = "name";
    n.textContent = name;
    var s = document.createElement("span");
    s.className = "state work";
    s.textContent = T.busy;
    li.appendChild(n);
    li.appendChild(s);
    $("list").insertBefore(li, $("list").firstChild);
    return function (text, cls) { s.textContent = text; s.className = "state " + cls; };
  }
  function upload(file) {
    var show = row(file.name);
    fetch("/api/upload?t=" + encodeURIComponent(token) + "&name=" + encodeURIComponent(file.name), {
      method: "POST", body: file
    }).then(function (res) {
      return res.json().catch(function () { return { ok: res.ok }; });
    }).then(function (answer) {
      if (answer && answer.ok === true) show(T.done, "ok");
      else show(T.failed + (answer && answer.code ? " (" + answer.code + ")" : ""), "bad");
    }).catch(function () { show(T.failed, "bad"); });
  }
  $("file").addEventListener("change", function () {
    var files = Array.prototype.slice.call(this.files);
    this.value = "";
    files.forEach(upload);
  });
})();
</script>
</body>
</html>
)html";

}  // namespace

// The view points at a constant, so it stays valid for the whole program. The script's paths
// "/api/ping" and "/api/upload" must match choose_route, and its query keys "t" and "name" must
// match admission_of and upload_naming; change them together. The page's text must not contain the
// raw literal's closing delimiter. The script copies the chosen files before it clears the input,
// and the clearing lets the same picture be chosen again.
std::string_view phone_page() { return kPage; }

}  // namespace tovix_lib::lan_upload
