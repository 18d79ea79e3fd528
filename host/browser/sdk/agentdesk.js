(function agentdeskSdk(config) { "use strict"; })(typeof agentdeskBootstrap === "object" ? agentdeskBootstrap : null);
