// A modern page's use of the SDK, checked against agentdesk.d.ts: what a page may do type-checks,
// and each misuse marked below is an error (tsc fails on a @ts-expect-error that finds none).
async function TypicalCall() {
  const ctrl = await agentdesk.create("CORVANE.CorvaneCtrl.1");
  /** @type {boolean} */
  const started = await ctrl.Initialize3("127.0.0.5", "127.0.0.6", "0");
  /** @type {string} */
  const cpid = await ctrl.sCPID;
  ctrl.bOpenLog = true;
  const off = ctrl.on("OnReceiveEvent", (sReaction, sEvent) => {
    console.log(sReaction.toUpperCase(), sEvent.toUpperCase());
  });
  off();
  // @ts-expect-error: a read-only property
  ctrl.sCPID = "2";
  // @ts-expect-error: a member the control does not serve
  ctrl.SetBackGround("bg.bmp");
  // @ts-expect-error: an argument left out
  ctrl.ActionDial();
  const uploader = await agentdesk.create("Sendaro.FileTransformer.1");
  // @ts-expect-error: text where a number goes
  uploader.ServerPort = "9000";
  uploader.ServerPort = 9000;
  try {
    await ctrl.release();
  } catch (failure) {
    if (failure instanceof AgentdeskError) console.log(failure.code, failure.message);
  }
  agentdesk.addEventListener("statechange", () => console.log(agentdesk.state));
  return [started, cpid];
}

// A legacy page's script object.
function LegacyFile() {
  const file = new ActiveXObject("Sendaro.TextFile.1");
  // @ts-expect-error: legacy members answer at once, not with a promise
  file.Close().then(() => {});
  return file;
}
