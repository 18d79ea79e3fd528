// The sample agent desktop's script, written as the call centre's pages are: global functions,
// synchronous calls on the controls, events through <script for=... event=...> blocks.

var callState = "";
var commandResults = [];  // every command's name and what it returned, for whoever watches
var uploadProgress = [];  // every progress figure shown

function Param(name, fallback) {
  var pairs = window.location.search.substring(1).split("&");
  for (var i = 0; i < pairs.length; i++) {
    var pair = pairs[i].split("=");
    if (decodeURIComponent(pair[0]) == name && pair.length > 1)
      return decodeURIComponent(pair[1].replace(/\+/g, " "));
  }
  return fallback;
}

/** @param {string} id @returns {HTMLInputElement} */
function Input(id) { return /** @type {HTMLInputElement} */ (document.getElementById(id)); }
function Field(id) { return Input(id).value; }
function Show(id, text) { document.getElementById(id).innerText = text; }

function DeskLoaded() {
  Input("server1").value = Param("server1", "127.0.0.5");
  Input("server2").value = Param("server2", "127.0.0.6");
  Input("listenerPort").value = Param("port", "10002");
  Input("password").value = Param("password", "");
  Input("localFile").value = Param("file", "");
  Input("uploadServer").value = Param("uploadServer", "127.0.0.45");
  Input("uploadPort").value = Param("uploadPort", "9000");
  LogEvent("desktop loaded");
  OpenPanel(Param("panel", ""));
}

// ---- The telephony panel (the web bridge) -------------------------------------------------

var panelDials = [];  // the numbers the panel asked the desktop to dial
// What the panel reaches through WebParent.
var deskForPanel = {
  PanelDial: function (number) {
    panelDials.push(String(number));
    LogEvent("the telephony panel dials " + number);
    Show("lastResult", "the telephony panel asks to dial " + number);
    return "the desktop took " + number;
  },
};

function OpenPanel(url) {
  if (!url || !window.Phone1 || !Phone1.Navigate) return;
  Phone1.SetData(PanelText());
  Phone1.SetWebParent(deskForPanel);
  Phone1.Navigate(url);
}

function PanelText() {
  return "agent " + Field("agentId") + " at " + Field("station") + ", " +
         document.getElementById("state").innerText;
}

function LogEvent(text) {
  var now = new Date();
  var stamp = ("0" + now.getHours()).slice(-2) + ":" + ("0" + now.getMinutes()).slice(-2) + ":" +
              ("0" + now.getSeconds()).slice(-2);
  var log = document.getElementById("log");
  var item = document.createElement("li");
  item.innerText = stamp + " " + text;
  log.appendChild(item);
  while (log.childNodes.length > 200) log.removeChild(log.firstChild);
  log.scrollTop = log.scrollHeight;
  if (window.console) console.log("desk: " + text);
}

function Note(name, value) {
  commandResults.push({ name: name, value: value, type: typeof value });
  Show("lastResult", name + " returned " + value);
  LogEvent(name + " -> " + value);
  return value;
}

function SetState(text) {
  var state = document.getElementById("state");
  state.innerText = text;
  var kind = "off";
  if (text == "Logged on" || text == "Waiting") kind = "on";
  if (text == "Ringing") {
    kind = "ringing";
    BringToFront();
  }
  if (text == "Talking") kind = "talking";
  if (text == "Holding") kind = "holding";
  state.className = "state " + kind;
  // The panel reads the new text the next time it looks.
  if (window.Phone1 && Phone1.SetData) Phone1.SetData(PanelText());
}

function ClearCall() {
  Show("callNumber", "-");
  Show("calledNumber", "-");
  Show("callType", "-");
  Show("callData", "-");
  Show("cpid", "-");
}

// Pushed texts: MSG texts come as the reaction, STS texts (the agent's status) as the event.
function ReceiveEvent(sReaction, sEvent) {
  if (sReaction.indexOf("CallInfo") == 0) {
    // The control has the call's fields by now; read them back from it.
    Show("callNumber", Corvane1.CallingAddress);
    Show("calledNumber", Corvane1.CalledAddress);
    Show("callType", Corvane1.CallType);
    Show("callData", Corvane1.UUIData);
    Show("cpid", Corvane1.sCPID);
  } else if (sReaction.indexOf("Clear CPID") == 0) {
    ClearCall();
  }
  if (sEvent.indexOf("Agent ") == 0) {
    callState = sEvent.substring(6);
    SetState(callState);
  }
}

function Logon() {
  Note("Initialize3", Corvane1.Initialize3(Field("server1"), Field("server2"), Field("listenerPort")));
  // The port is a short: one above 32767 reads as a negative number.
  Input("listenerPort").value = String(Corvane1.LocalPort & 0xFFFF);
  Note("ActionLogon2", Corvane1.ActionLogon2(Field("agentId"), Field("password"), Field("agentName"),
                                             Field("group"), Field("station")));
}

function Logout() {
  Note("ActionLogout", Corvane1.ActionLogout());
}

function Command(name) {
  return Note(name, Corvane1[name]());
}

function Transfer() {
  if (Note("ActionDialThird", Corvane1.ActionDialThird(Field("transferTo"))))
    Note("ActionTransferUser", Corvane1.ActionTransferUser());
}

function Upload() {
  Uploader.LocalFilePath = Field("localFile");
  Uploader.RemoteFilePath = Field("remoteFile");
  Uploader.ServerIp = Field("uploadServer");
  Uploader.ServerPort = parseInt(Field("uploadPort"), 10);
  ShowProgress(0);
  Show("uploadResult", "");
  Note("Send", Uploader.Send());
}

function ShowProgress(percent) {
  uploadProgress.push(percent);
  document.getElementById("uploadBar").style.width = percent + "%";
  Show("uploadPercent", percent + "%");
}

function UploadEvent(status) {
  if (status != "sendfile") LogEvent("OnSendFile(\"" + status + "\")");
  if (status == "sendfile" || status == "sendfileend") ShowProgress(Uploader.SentRatio);
  if (status == "end") {
    var result = Uploader.Result;
    Show("uploadResult", result == 0 ? "uploaded" : "failed (" + result + ")");
    LogEvent("upload ended with result " + result);
  }
}

// The call record on the default printer: its print template (call-record.css) keeps the call
// panel alone and gives every sheet a header and a footer.
function PrintCallRecord() {
  Printer.TemplateUri = "call-record.css";
  Note("PrintDirectly", Printer.PrintDirectly());
}

// A ringing call brings the desktop's window back to its normal state and to the front.
function BringToFront() {
  LogEvent("SetWindowState(\"restore\") -> " + Window1.SetWindowState("restore"));
}
