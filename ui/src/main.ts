import "./styles/index.css";
import { startUi } from "./app";
import { installEventHandlers } from "./interaction";

void startUi(installEventHandlers);
