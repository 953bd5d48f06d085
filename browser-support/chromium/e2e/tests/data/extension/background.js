// Runs the steps of plan.json (written beside this file by the test) against the bridge host
// and hands every outcome to the recorder host, which writes it where the test reads it.
const RECORDER = "com.olvane.test.recorder";

function lastErrorText() {
  return chrome.runtime.lastError ? chrome.runtime.lastError.message : null;
}

function record(entry) {
  return new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(RECORDER, entry, () => {
      lastErrorText();
      resolve();
    });
  });
}

// One request, one host process: the browser starts the host and ends it after the answer.
function sendOne(host, request) {
  return new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(host, request, (answer) => {
      resolve({answers: answer === undefined ? [] : [answer], error: lastErrorText()});
    });
  });
}

// Several requests through one running host.
function overPort(host, requests) {
  return new Promise((resolve) => {
    const answers = [];
    const port = chrome.runtime.connectNative(host);
    port.onMessage.addListener((answer) => {
      answers.push(answer);
      if (answers.length === requests.length) {
        port.disconnect();
        resolve({answers, error: null});
      }
    });
    port.onDisconnect.addListener(() => {
      resolve({answers, error: lastErrorText() || "disconnected"});
    });
    for (const request of requests) {
      port.postMessage(request);
    }
  });
}

async function run() {
  const plan = await (await fetch(chrome.runtime.getURL("plan.json"))).json();
  for (const step of plan.steps) {
    const outcome = step.kind === "port" ? await overPort(plan.host, step.requests)
                                         : await sendOne(plan.host, step.requests[0]);
    await record({label: step.label, kind: step.kind, answers: outcome.answers, error: outcome.error});
  }
  await record({label: "done"});
}

run().catch((error) => record({label: "failed", error: String(error)}));
