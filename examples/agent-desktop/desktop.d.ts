// The sample desktop's controls as its script sees them: the object elements of index.html with
// the members of their classes from agentdesk.d.ts (`agentdesk types`). For `tsc -p .`.
declare var Corvane1: HTMLObjectElement & AgentdeskLegacy.Corvane;
declare var Uploader: HTMLObjectElement & AgentdeskLegacy.FileTransformer;
declare var Printer: HTMLObjectElement & AgentdeskLegacy.WebPagePrinter;
declare var Window1: HTMLObjectElement & AgentdeskLegacy.WindowHelper;
declare var Phone1: HTMLObjectElement & AgentdeskLegacy.Veltaro;
